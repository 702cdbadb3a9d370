// An output's text as it reaches its file: as said without a prefix, each
// line whole after its prefix with one, never mixed within a line when
// several outputs share a file from several threads; a write that fails.
#include "case_name.h"
#include "fake_link.h"
#include "fake_stop.h"
#include "module_setups.h"
#include "pass.h"
#include "pass_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file of the test's own, read back whole at any moment.
class scratch_file {
public:
    explicit scratch_file(const std::string &name, const char *mode = "w+b")
        : path(testing::TempDir() + "kesta_output_" + name)
    {
        file = std::fopen(path.c_str(), mode);
    }
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;
    ~scratch_file()
    {
        if (file != nullptr)
            std::fclose(file);
        std::remove(path.c_str());
    }

    // What has reached the file itself, not its buffer.
    std::string text() const
    {
        std::FILE *in = std::fopen(path.c_str(), "rb");
        std::string all;
        if (in == nullptr)
            return all;
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
            all.append(block, n);
        std::fclose(in);
        return all;
    }

    std::string path;
    std::FILE *file = nullptr;
};

struct said {
    std::string piece;
    std::string seen; // the file's whole text right after the piece
};

struct output_case {
    const char *name;
    std::string prefix;
    std::vector<said> pieces;
    std::string at_end; // after end_output
};

const std::string long_text(300, 'x');

const output_case output_cases[] = {
    // Each piece is there at once, a line not yet ended too: the operator
    // sees a prompt before kesta waits.
    {"no_prefix",
     "",
     {{"\n====\n", "\n====\n"}, {"Serial number: ", "\n====\nSerial number: "}},
     "\n====\nSerial number: "},
    // Every line carries the prefix, an empty one too; a line goes out only
    // once it has ended.
    {"prefix",
     "[2] ",
     {{"\n====\n", "[2] \n[2] ====\n"},
      {"\nModule ID: ", "[2] \n[2] ====\n[2] \n"},
      {"12\nModule", "[2] \n[2] ====\n[2] \n[2] Module ID: 12\n"}},
     "[2] \n[2] ====\n[2] \n[2] Module ID: 12\n[2] Module\n"},
    // A line still waiting at the end is ended, so no other text joins it.
    {"prompt_held_to_the_end", "[1] ", {{"Serial number: ", ""}}, "[1] Serial number: \n"},
    {"long_line",
     "[3] ",
     {{long_text + "\n", "[3] " + long_text + "\n"}},
     "[3] " + long_text + "\n"},
    {"nothing_said", "[4] ", {}, ""},
};

class output_test : public ::testing::TestWithParam<output_case> {
protected:
    void SetUp() override { fake_stop::reset(); }
};

TEST_P(output_test, text_reaches_the_file_as_the_prefix_says)
{
    const output_case &c = GetParam();
    scratch_file to(c.name);
    ASSERT_NE(to.file, nullptr);
    output out;
    out.file = to.file;
    out.prefix = c.prefix;
    for (const said &s : c.pieces) {
        say(out, "%s", s.piece.c_str());
        EXPECT_EQ(to.text(), s.seen) << s.piece;
    }
    end_output(out);
    EXPECT_EQ(to.text(), c.at_end);
    EXPECT_FALSE(out.failed);
    EXPECT_FALSE(halted(out));
}

INSTANTIATE_TEST_SUITE_P(outputs, output_test, ::testing::ValuesIn(output_cases), case_name{});

// Sockets' outputs sharing standard output, each line said in pieces by its
// own thread: every line arrives whole, after its own prefix, in its order.
TEST(output, lines_of_outputs_on_several_threads_stay_whole)
{
    fake_stop::reset();
    scratch_file to("threads");
    ASSERT_NE(to.file, nullptr);
    constexpr int sockets = 4;
    constexpr int lines = 400;
    std::vector<output> outs(sockets);
    std::vector<std::thread> threads;
    for (int s = 0; s < sockets; ++s) {
        outs[s].file = to.file;
        outs[s].prefix = "[" + std::to_string(s + 1) + "] ";
        threads.emplace_back([&out = outs[s], s] {
            for (int i = 0; i < lines; ++i) {
                say(out, "\nError reading PORT%c", 'B');
                say(out, " = %d. Should be %d", i, s + 1);
                say(out, "\n");
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (output &out : outs)
        end_output(out);

    std::map<std::string, std::vector<std::string>> by_prefix;
    const std::string all = to.text();
    std::size_t from = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', from)) {
        const std::string line = all.substr(from, end - from);
        from = end + 1;
        ASSERT_GE(line.size(), 4u) << line;
        by_prefix[line.substr(0, 4)].push_back(line.substr(4));
    }
    EXPECT_EQ(from, all.size()) << "text after the last line feed";
    ASSERT_EQ(by_prefix.size(), static_cast<std::size_t>(sockets));
    for (int s = 0; s < sockets; ++s) {
        const std::vector<std::string> &seen = by_prefix["[" + std::to_string(s + 1) + "] "];
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(2 * lines)) << s + 1;
        for (std::size_t i = 0; i < static_cast<std::size_t>(lines); ++i) {
            EXPECT_EQ(seen[2 * i], "");
            EXPECT_EQ(seen[2 * i + 1], "Error reading PORTB = " + std::to_string(i) +
                                           ". Should be " + std::to_string(s + 1));
        }
    }
}

// A file that takes no writes: the failure is told once on standard error,
// the output is halted and its run ends with 1, with a prefix or without.
TEST(output, a_write_that_fails_is_told_once_and_halts)
{
    for (const char *prefix : {"", "[2] "}) {
        fake_stop::reset();
        scratch_file made("unwritable" + std::to_string(std::string(prefix).size()));
        ASSERT_NE(made.file, nullptr);
        std::fputs("x", made.file);
        std::fflush(made.file);
        std::FILE *read_only = std::fopen(made.path.c_str(), "rb");
        ASSERT_NE(read_only, nullptr);
        output out;
        out.file = read_only;
        out.prefix = prefix;
        testing::internal::CaptureStderr();
        say(out, "Setting PORTB I/O direction as all outputs\n");
        say(out, "Setting PORTC I/O direction as all outputs\n");
        const int status = finish(out, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        std::fclose(read_only);
        EXPECT_TRUE(out.failed) << prefix;
        EXPECT_TRUE(halted(out)) << prefix;
        EXPECT_EQ(status, 1) << prefix;
        EXPECT_EQ(err.rfind("kesta: write error: ", 0), 0u) << err;
        EXPECT_EQ(err.find("kesta", 1), std::string::npos) << err;
    }
}

// The whole of a pass through a prefixed output: the pass's console text,
// every line of it after the prefix; and two passes keep their own facts.
TEST(output, a_pass_through_a_prefix_and_two_passes_side_by_side)
{
    fake_link::reset();
    fake_stop::reset();
    const module_setup stuck_b = port_b_stuck_at_0();
    scratch_file keys("keys");
    ASSERT_NE(keys.file, nullptr);
    std::fputs("\nq\n\nq\n", keys.file);
    std::fflush(keys.file);
    ASSERT_NE(std::freopen(keys.path.c_str(), "rb", stdin), nullptr);

    scratch_file to("pass");
    ASSERT_NE(to.file, nullptr);
    output first_out;
    first_out.file = to.file;
    first_out.prefix = "[1] ";
    pass first;
    first.out = &first_out;
    first.setup.serial = "SN-1";
    scratch_file second_to("second_pass");
    ASSERT_NE(second_to.file, nullptr);
    output second_out;
    second_out.file = second_to.file;
    pass second;
    second.out = &second_out;

    int choice = 'y';
    testing::internal::CaptureStdout(); // the tones' marks
    fake_link::play_module(stuck_b.config);
    EXPECT_EQ(run_test_pass(first, parse_port_name("COM4"), &choice), pass_done);
    fake_link::play_module(module_config{});
    EXPECT_EQ(run_test_pass(second, parse_port_name("COM5"), &choice), pass_done);
    testing::internal::GetCapturedStdout();
    end_output(first_out);

    std::string prefixed;
    const std::string plain = pass_text(stuck_b.view);
    std::size_t from = 0;
    for (std::size_t end = plain.find('\n'); end != std::string::npos;
         end = plain.find('\n', from)) {
        prefixed += "[1] " + plain.substr(from, end + 1 - from);
        from = end + 1;
    }
    EXPECT_EQ(to.text(), prefixed);
    EXPECT_EQ(second_to.text(), pass_text(healthy_module()));

    EXPECT_EQ(first.facts.failures.size(), 3u);
    EXPECT_EQ(first.facts.serial, "SN-1");
    EXPECT_EQ(first.facts.patterns[0].read[0], 0);
    EXPECT_TRUE(second.facts.failures.empty());
    EXPECT_EQ(second.facts.serial, "");
    EXPECT_EQ(second.facts.patterns[0].read[0], 170);
}

} // namespace
