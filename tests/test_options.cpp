// The operator's options, --list, --help and --version: each stands alone as
// the first argument, answers on standard output and leaves the line alone;
// anything else in that place is still a port name.
#include "console.h"
#include "fake_link.h"
#include "port_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class options_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_link::reset();
        // A key waiting on standard input: an option must not take it.
        input_path = testing::TempDir() + "kesta_option_keys_" + std::to_string(getpid());
        FILE *f = std::fopen(input_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("q\n", f);
        std::fclose(f);
        ASSERT_NE(std::freopen(input_path.c_str(), "rb", stdin), nullptr);
    }
    void TearDown() override { std::remove(input_path.c_str()); }

    int run(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        std::string program = "kesta";
        argv.push_back(program.data());
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run_kesta(static_cast<int>(argv.size()) - 1, argv.data());
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    // The option did its work without a port or a key.
    void expect_line_and_keys_untouched()
    {
        EXPECT_EQ(fake_link::open_calls, 0);
        EXPECT_EQ(fake_link::sent, "");
        EXPECT_EQ(std::getchar(), 'q');
    }

    std::string input_path;
    std::string out;
    std::string err;
};

// The GNU shape: name and version alone on the first line, for scripts;
// then the copyright and the licence.
const std::string version_text = std::string("kesta ") + KESTA_EXPECTED_VERSION +
                                 "\n"
                                 "Copyright (C) 2026 The kesta developers\n"
                                 "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                 "This is free software: you are free to change and "
                                 "redistribute it.\n"
                                 "There is NO WARRANTY, to the extent permitted by law.\n";

TEST_F(options_test, version_is_the_projects)
{
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out, version_text);
    EXPECT_EQ(out.substr(0, out.find('\n')), std::string("kesta ") + KESTA_EXPECTED_VERSION);
    EXPECT_EQ(err, "");
    expect_line_and_keys_untouched();
}

TEST_F(options_test, help_names_usage_options_and_exit_statuses)
{
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_EQ(out.rfind("Usage: kesta PORT\n", 0), 0u) << out;
    for (const char *part : {"--list", "--help", "--version", "Exit status:", "115200",
                             "ENTER, y or Y", "\n  0  ", "\n  1  ", "\n  2  ",
                             "kesta --log FILE PORT\n", "kesta --summary FILE...\n"})
        EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(err, "");
    expect_line_and_keys_untouched();
}

TEST_F(options_test, list_prints_this_machines_listing)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(list_ports(""), 0);
    const std::string listing = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(listing.empty());

    EXPECT_EQ(run({"--list"}), 0);
    EXPECT_EQ(out, listing);
    EXPECT_EQ(err, "");
    expect_line_and_keys_untouched();
}

TEST_F(options_test, further_arguments_are_ignored_as_after_a_port)
{
    EXPECT_EQ(run({"--version", "COM4", "--help"}), 0);
    EXPECT_EQ(out, version_text);
    expect_line_and_keys_untouched();
}

// Only the exact long forms are options; every near miss is opened as a
// port: a device may carry any name.
TEST_F(options_test, anything_else_first_is_a_port_name)
{
    for (const char *name : {"-h", "-?", "/?", "-v", "--HELP", "--list=COM4", "--lis", "--listx",
                             "--", "-", "list", " --list", "--list "}) {
        SCOPED_TRACE(name);
        fake_link::reset();
        fake_link::open_result = -1;
        EXPECT_EQ(run({name}), 1);
        EXPECT_EQ(out, std::string("\nError opening COM port: ") + name);
        EXPECT_EQ(err, "");
        EXPECT_EQ(fake_link::opened_name, name);
        EXPECT_EQ(fake_link::open_calls, 1);
    }
}

TEST_F(options_test, an_option_in_second_place_is_ignored)
{
    fake_link::open_result = -1;
    EXPECT_EQ(run({"COM4", "--help"}), 1);
    EXPECT_EQ(out, "\nError opening COM port: COM4");
    EXPECT_EQ(fake_link::opened_name, "COM4");
}

} // namespace
