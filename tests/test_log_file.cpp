// The pass log's backend on the real file system, the same cases on every
// platform (under Wine for Windows): a torn last line ended before the next
// record, a lock held by another writer waited for no longer than log_wait,
// a log that rotation moved or removed created again, the port refused as
// its own log.
#include "log_file.h"
#include "record.h"
#include "summary.h"

#include "case_name.h"
#include "log_file_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string record = "{\"pass\":1}\n";

// One whole record as kesta writes it, for the summary to count.
std::string real_record()
{
    run_facts run;
    run.version = "1.0.0";
    run.run_id = "r";
    pass_facts pass;
    pass.opened = true;
    return record_line(run, 1, pass);
}

struct summary_seen {
    int status = -1;
    std::string out;
    std::string err;
};

std::string text_of(std::FILE *f)
{
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

summary_seen summary_of(const fs::path &log)
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    summary_seen seen;
    seen.status = summarise({log.string()}, out, err);
    seen.out = text_of(out);
    seen.err = text_of(err);
    return seen;
}

class log_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fresh_dir("kesta-log-file");
        log = dir / "passes.log";
    }
    void TearDown() override
    {
        close_log();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    fs::path log;
    std::string why; // the reason an open or a record gives
};

// ---------------------------------------------------------------------------
// What the log held before the record: a record always starts a line.

struct tail_case {
    const char *name;
    std::string before;
    bool torn; // the record needs a line feed ahead of it
};

const tail_case tail_cases[] = {
    {"empty", "", false},
    {"whole_line", "{\"pass\":0}\n", false},
    {"torn_record", "{\"format\":\"kesta-pass/1\",\"kesta\":\"1.0", true},
    {"torn_then_nuls", std::string("{\"format\":\"kes") + std::string(5, '\0'), true},
    {"only_nuls", std::string(8, '\0'), true},
    {"one_byte", "{", true},
};

std::ostream &operator<<(std::ostream &os, const tail_case &c)
{
    return os << c.name;
}

class torn_tail : public log_file, public ::testing::WithParamInterface<tail_case> {};

TEST_P(torn_tail, is_ended_before_the_record_and_the_summary_counts_it)
{
    const tail_case &c = GetParam();
    std::ofstream(log, std::ios::binary) << c.before;
    ASSERT_EQ(open_log(log.string().c_str(), nullptr, &why), 0) << why.c_str();
    const std::string line = real_record();
    ASSERT_EQ(append_line(line, &why), 0) << why.c_str();
    close_log();
    EXPECT_EQ(read_bytes(log), c.before + (c.torn ? "\n" : "") + line);

    // The torn line is named, the record after it is counted.
    const summary_seen s = summary_of(log);
    EXPECT_EQ(s.out.rfind("Passes: 1 in 1 run,", 0), 0u) << s.out;
    if (c.torn) {
        EXPECT_EQ(s.status, 2);
        EXPECT_EQ(s.err.rfind(log.string() + ":1: ", 0), 0u) << s.err;
        EXPECT_EQ(s.err.find('\n'), s.err.size() - 1) << "one line named: " << s.err;
    } else {
        EXPECT_EQ(s.status, c.before.empty() ? 0 : 2);
    }
}

INSTANTIATE_TEST_SUITE_P(log_file, torn_tail, ::testing::ValuesIn(tail_cases), case_name{});

// ---------------------------------------------------------------------------
// Rotation between two records: a regular file is opened by its name for
// each record.

struct rotation_case {
    const char *name;
    void (*rotate)(const fs::path &log);
    std::string log_after;   // what the log's name holds at the end
    std::string moved_after; // what passes.log.1 holds ("": none)
};

const rotation_case rotation_cases[] = {
    {"left_alone", [](const fs::path &) {}, record + record, ""},
    {"moved_aside", [](const fs::path &l) { fs::rename(l, l.string() + ".1"); }, record, record},
    {"removed", [](const fs::path &l) { fs::remove(l); }, record, ""},
    {"emptied", [](const fs::path &l) { std::ofstream(l, std::ios::trunc | std::ios::binary); },
     record, ""},
};

std::ostream &operator<<(std::ostream &os, const rotation_case &c)
{
    return os << c.name;
}

class rotation : public log_file, public ::testing::WithParamInterface<rotation_case> {};

TEST_P(rotation, later_records_go_to_the_log_by_its_name)
{
    const rotation_case &c = GetParam();
    ASSERT_EQ(open_log(log.string().c_str(), nullptr, &why), 0) << why.c_str();
    EXPECT_TRUE(fs::exists(log)) << "created at the open";
    ASSERT_EQ(append_line(record, &why), 0) << why.c_str();
    c.rotate(log);
    ASSERT_EQ(append_line(record, &why), 0) << why.c_str();
    EXPECT_EQ(read_bytes(log), c.log_after);
    const fs::path moved = log.string() + ".1";
    EXPECT_EQ(fs::exists(moved) ? read_bytes(moved) : "", c.moved_after);
}

INSTANTIATE_TEST_SUITE_P(log_file, rotation, ::testing::ValuesIn(rotation_cases), case_name{});

// ---------------------------------------------------------------------------
// The lock.

TEST_F(log_file, a_lock_held_by_another_writer_is_waited_for_no_longer_than_log_wait)
{
    ASSERT_EQ(open_log(log.string().c_str(), nullptr, &why), 0) << why.c_str();
    ASSERT_EQ(append_line(record, &why), 0) << why.c_str();
    const lock_holder holder = hold_lock(log);
    ASSERT_TRUE(holder.held);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(append_line(record, &why), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    release_lock(holder);
    EXPECT_STREQ(why.c_str(), "another program held its lock for 5 s");
    EXPECT_GE(waited, log_wait - std::chrono::milliseconds(50));
    EXPECT_LT(waited, log_wait + std::chrono::seconds(3));
    EXPECT_EQ(read_bytes(log), record) << "nothing written without the lock";
    // Once the holder has let go the next record goes in.
    EXPECT_EQ(append_line(record, &why), 0) << why.c_str();
    EXPECT_EQ(read_bytes(log), record + record);
}

// ---------------------------------------------------------------------------
// The port itself, by another name, is never opened as the log.

// A run's sockets write their records from threads of their own: each
// record reaches the log whole, on a line of its own.
TEST_F(log_file, records_of_many_threads_go_out_whole_one_after_another)
{
    ASSERT_EQ(open_log(log.string().c_str(), nullptr, &why), 0) << why;
    const std::vector<std::string> lines = many_lines();
    const std::vector<int> failed = append_from_threads(lines);
    EXPECT_EQ(failed, std::vector<int>(threads_writing, 0));
    EXPECT_TRUE(same_lines(read_bytes(log), lines));
}

TEST_F(log_file, the_port_is_refused_as_its_own_log_without_being_opened)
{
    for (const same_name &s : names_of_one_port(dir)) {
        SCOPED_TRACE(s.log + " as the log of " + s.port);
        EXPECT_EQ(open_log(s.log.c_str(), s.port.c_str(), &why), -1);
        EXPECT_STREQ(why.c_str(), "it is the port being tested");
    }
    EXPECT_EQ(open_log(log.string().c_str(), names_of_one_port(dir)[0].port.c_str(), &why), 0)
        << why.c_str();
}

TEST_F(log_file, a_log_that_cannot_be_opened_says_why)
{
    fs::create_directory(dir / "sub");
    EXPECT_EQ(open_log((dir / "missing" / "passes.log").string().c_str(), nullptr, &why), -1);
    EXPECT_STRNE(why.c_str(), "");
    EXPECT_EQ(open_log((dir / "sub").string().c_str(), nullptr, &why), -1);
    EXPECT_STRNE(why.c_str(), "");
    EXPECT_EQ(append_line(record, &why), -1) << "nothing is open";
}

} // namespace

std::string read_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<int> append_from_threads(const std::vector<std::string> &lines)
{
    std::vector<std::thread> writers;
    std::vector<int> failed(threads_writing, 0);
    for (int t = 0; t < threads_writing; ++t)
        writers.emplace_back([&lines, &failed, t] {
            std::string reason;
            for (int i = t; i < static_cast<int>(lines.size()); i += threads_writing)
                failed[t] += append_line(lines[i], &reason) != 0;
        });
    for (std::thread &w : writers)
        w.join();
    return failed;
}

std::vector<std::string> many_lines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < threads_writing * 25; ++i)
        lines.push_back("{\"pass\":" + std::to_string(i) + ",\"fill\":\"" +
                        std::string(5000 + i, static_cast<char>('a' + i % 26)) + "\"}\n");
    return lines;
}

bool same_lines(const std::string &text, std::vector<std::string> lines)
{
    std::vector<std::string> got;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        got.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    std::sort(got.begin(), got.end());
    std::sort(lines.begin(), lines.end());
    return got == lines;
}
