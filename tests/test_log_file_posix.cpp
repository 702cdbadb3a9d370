// The pass log's POSIX cases: FIFOs (a reader there, one that comes late,
// none, one that goes, one that stops reading) and terminals; and what the
// shared cases need of the platform.
#include "log_file.h"
#include "log_file_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// mkdtemp writes the name it picked over the six X's, so it needs a string of its own that it may
// change. A failure comes back as an empty path, not as an exception.
fs::path fresh_dir(const std::string &prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

// The lock goes with this one open of the file, so another open of it meets the lock even inside
// this process. The descriptor must stay open for as long as the lock is wanted, and so it travels
// in the holder.
lock_holder hold_lock(const fs::path &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return {};
    // LOCK_NB gives up at once when another holds the lock, where a plain LOCK_EX would hang the
    // test.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return {};
    }
    return {true, fd};
}

// Closing the descriptor is what drops the lock. A holder that never got one is passed over, so
// the result of a failed hold_lock can be handed in as well.
void release_lock(const lock_holder &holder)
{
    if (holder.held)
        close(static_cast<int>(holder.handle));
}

// Each pair spells one file in two ways. A plain file does for the port, since only its names
// matter here.
std::vector<same_name> names_of_one_port(const fs::path &dir)
{
    const fs::path port = dir / "port";
    // A second call with the same directory must make nothing: create_symlink and create_hard_link
    // throw when their name is already taken.
    if (!fs::exists(port)) {
        std::ofstream(port) << "";
        fs::create_symlink(port, dir / "link-to-port");
        fs::create_hard_link(port, dir / "hard-link");
    }
    // Following links does not turn the hard link into "port": only the file's identity on its
    // device shows the two to be one.
    return {{port.string(), port.string()},
            {(dir / "link-to-port").string(), port.string()},
            {(dir / "hard-link").string(), port.string()},
            {(dir / "." / "port").string(), (dir / "link-to-port").string()}};
}

namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// On a non-blocking descriptor an empty pipe ends the loop too, with -1 while a writer is there
// and 0 when none is. What comes back is what lay in the pipe just now, perhaps nothing.
std::string read_some(int fd)
{
    std::string got;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

// With a null new action, sigaction only tells the present one and changes nothing.
bool sigpipe_at_default()
{
    struct sigaction now {};
    return sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

// The log is one for the whole process: open_log, append_line and close_log pass no handle between
// them. Each test therefore gets a FIFO of its own and must leave the log closed.
class fifo_log : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fresh_dir("kesta-fifo-log");
        fifo = dir / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        // This runs even after an ASSERT has left the test early, so the next test does not
        // inherit an open log.
        close_log();
        if (reader >= 0)
            close(reader);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A reader that never blocks the test.
    void open_reader() { reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

    fs::path dir;
    fs::path fifo;
    // -1 means there is nothing to close. A test that closes the reader itself sets this back, or
    // TearDown would close the same number again.
    int reader = -1;
    std::string why; // the reason an open or a record gives
};

TEST_F(fifo_log, is_opened_once_and_kept_for_its_reader)
{
    // The reader has to be there before open_log, which otherwise waits for one. A non-blocking
    // open for reading succeeds with no writer yet.
    open_reader();
    ASSERT_GE(reader, 0);
    ASSERT_EQ(open_log(fifo.c_str(), nullptr, &why), 0) << why.c_str();
    ASSERT_EQ(append_line("one\n", &why), 0) << why.c_str();
    // Gone by its name, the FIFO still carries the records to its reader.
    fs::remove(fifo);
    // A log that opened its path anew for each record would not reach this reader any more.
    ASSERT_EQ(append_line("two\n", &why), 0) << why.c_str();
    EXPECT_EQ(read_some(reader), "one\ntwo\n");
}

TEST_F(fifo_log, a_reader_that_comes_late_is_waited_for)
{
    // The late reader is a process of its own, because open_log holds this thread until a reader
    // comes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(300 * 1000);
        const int fd = open(fifo.c_str(), O_RDONLY);
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent. The status is the child's only report: 0 when the first byte was the 'r' of
        // "record".
        _exit(n == 1 && c == 'r' ? 0 : 1);
    }
    const auto start = steady::now();
    const int opened = open_log(fifo.c_str(), nullptr, &why);
    const auto waited = steady::now() - start;
    EXPECT_EQ(opened, 0) << why.c_str();
    // The child's 300 ms may begin a little before the clock is read here, so 50 ms are allowed
    // for that.
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_EQ(append_line("record\n", &why), 0) << why.c_str();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(fifo_log, no_reader_ends_the_open_after_log_wait)
{
    const auto start = steady::now();
    EXPECT_EQ(open_log(fifo.c_str(), nullptr, &why), -1);
    const auto waited = steady::now() - start;
    EXPECT_STREQ(why.c_str(), "no program read it within 5 s");
    // The lower bound catches an open that gives up early, the upper one an open that hardly gives
    // up at all; 3 s leave room for a busy machine.
    EXPECT_GE(waited, log_wait - milliseconds(50));
    EXPECT_LT(waited, log_wait + std::chrono::seconds(3));
}

TEST_F(fifo_log, a_reader_that_went_is_a_failed_write_not_a_signal)
{
    open_reader();
    ASSERT_EQ(open_log(fifo.c_str(), nullptr, &why), 0) << why.c_str();
    ASSERT_EQ(append_line("one\n", &why), 0) << why.c_str();
    // With its last reader closed, the next write to the FIFO fails with EPIPE and would raise
    // SIGPIPE.
    close(reader);
    reader = -1;
    // Were SIGPIPE ignored already, the write would give EPIPE without a signal and the test would
    // prove nothing.
    ASSERT_TRUE(sigpipe_at_default()) << "SIGPIPE would go unseen";
    // With SIGPIPE at its default, a raised one would end this test here.
    EXPECT_EQ(append_line("two\n", &why), -1);
    EXPECT_STREQ(why.c_str(), std::strerror(EPIPE));
    EXPECT_TRUE(sigpipe_at_default()) << "SIGPIPE's handling left changed";
}

// A reader that stops reading fills the pipe: the record waits log_wait, and
// the part of it that went is ended before the next record.
TEST_F(fifo_log, a_reader_that_takes_nothing_is_waited_for_no_longer_than_log_wait)
{
    open_reader();
    ASSERT_EQ(open_log(fifo.c_str(), nullptr, &why), 0) << why.c_str();
    // This second writer only asks the pipe's size, which belongs to the pipe and not to a
    // descriptor. It is closed before the record is written.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const int capacity = fcntl(writer, F_GETPIPE_SZ);
    close(writer);
    ASSERT_GT(capacity, 0);
    // The record is 101 bytes too long with its line feed: were the capacity 65536, it would have
    // 65637 bytes, of which 65536 fit.
    const std::string big(static_cast<std::size_t>(capacity) + 100, 'x');
    const auto start = steady::now();
    EXPECT_EQ(append_line(big + "\n", &why), -1);
    const auto waited = steady::now() - start;
    EXPECT_STREQ(why.c_str(), "its reader took nothing more for 5 s");
    EXPECT_GE(waited, log_wait - milliseconds(50));
    EXPECT_LT(waited, log_wait + std::chrono::seconds(3));

    const std::string taken = read_some(reader);
    EXPECT_EQ(taken, std::string(static_cast<std::size_t>(capacity), 'x'));
    ASSERT_EQ(append_line("next\n", &why), 0) << why.c_str();
    // The line feed in front ends the torn record, so "next" stands on a line of its own.
    EXPECT_EQ(read_some(reader), "\nnext\n");
}

// A FIFO is one descriptor kept for every record: the sockets' threads
// take turns on it, and lines longer than a pipe writes at once stay whole.
TEST_F(fifo_log, records_of_many_threads_reach_the_reader_whole)
{
    open_reader();
    ASSERT_GE(reader, 0);
    ASSERT_EQ(open_log(fifo.c_str(), nullptr, &why), 0) << why.c_str();
    const std::vector<std::string> lines = many_lines();
    std::size_t expected = 0;
    for (const std::string &l : lines)
        expected += l.size();
    std::string taken;
    // The pipe must be emptied while the threads write, or a full one would make their records
    // wait and fail after log_wait.
    std::thread drain([this, expected, &taken] {
        // Lost bytes would leave the loop short of its count for good; the limit turns that into a
        // failed comparison.
        const auto until = steady::now() + std::chrono::seconds(60);
        while (taken.size() < expected && steady::now() < until) {
            const std::string some = read_some(reader);
            if (some.empty())
                std::this_thread::sleep_for(milliseconds(1));
            taken += some;
        }
    });
    const std::vector<int> failed = append_from_threads(lines);
    // Only the drain thread touches the taken bytes until this join, so they are compared after
    // it.
    drain.join();
    EXPECT_EQ(failed, std::vector<int>(threads_writing, 0));
    EXPECT_TRUE(same_lines(taken, lines)) << taken.size() << " of " << expected << " bytes";
}

TEST(terminal_log, a_terminal_is_refused_and_the_port_is_named_before_it_is_opened)
{
    std::string why;
    int controller = -1;
    int terminal = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&controller, &terminal, name, nullptr, nullptr), 0);
    EXPECT_EQ(open_log(name, nullptr, &why), -1);
    EXPECT_STREQ(why.c_str(), "it is a terminal");
    // The port itself is refused before any open, which would already touch it.
    EXPECT_EQ(open_log(name, name, &why), -1);
    EXPECT_STREQ(why.c_str(), "it is the port being tested");
    EXPECT_EQ(open_log("/dev/null", name, &why), 0) << why.c_str();
    close_log();
    close(terminal);
    close(controller);
}

} // namespace
