// The POSIX serial link against real pseudo-terminal pairs: the test holds
// the master side and plays the module.
#include "link.h"
#include "pty_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// The iterator holds a descriptor on /proc/self/fd while it walks, so the count includes that one.
// The extra is the same in each call, so compare two counts and don't read one as an exact number.
int open_descriptors()
{
    int count = 0;
    for ([[maybe_unused]] auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

using pty_link = pty_fixture;

// The open comes before any traffic because a cooked line would hold bytes back until a line end
// and echo them to the master.
TEST_F(pty_link, every_byte_value_passes_unchanged_both_ways)
{
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);

    // NUL, CR, LF, XON/XOFF, ^C, DEL and 0xFF among them: no translation,
    // stripping, flow control or signals.
    from_module(all);
    // Byte 255 has to come back as 255. A sign-extended char would give -1, which receive_byte
    // returns for silence.
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(receive_byte(line), b) << "byte " << b;

    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(send_byte(line, b), 1);
    // Output processing would show here as a longer answer: LF sent as CR LF makes 257 bytes out
    // of 256.
    EXPECT_EQ(at_module(256), all);
    // Only the low eight bits go out.
    EXPECT_EQ(send_byte(line, 0x141), 1);
    EXPECT_EQ(at_module(1), "A");
}

TEST_F(pty_link, line_setting_seen_from_the_module_side)
{
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0); // the master reports the slave's setting
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    // CSIZE masks a field of several bits, so the masked value is compared with CS8 instead of
    // being tested for non-zero.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Each flag here would alter or swallow data: IXON takes 0x11 and 0x13, ICRNL turns 13 into
    // 10, and ISTRIP makes 0xFF into 0x7F.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(pty_link, silence_gives_minus_one_after_the_time_out)
{
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    // Repeated so that one time-out is shown to leave the line open and the next wait just as
    // long.
    for (int i = 0; i < 3; ++i) {
        auto start = steady::now();
        EXPECT_EQ(receive_byte(line), -1);
        auto waited = steady::now() - start;
        // One millisecond under the 100 ms time-out, as slack for rounding between clocks.
        EXPECT_GE(waited, std::chrono::milliseconds(99));
        EXPECT_LT(waited, std::chrono::milliseconds(1000)); // generous: shared machines
    }
    // A byte arriving during the wait is taken at once.
    from_module("\x5a");
    EXPECT_EQ(receive_byte(line), 0x5a);
}

TEST_F(pty_link, hang_up_gives_minus_one_at_once_and_says_the_line_went_away)
{
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    EXPECT_STREQ(line_gone_reason(line), "");
    // Both of the fixture's descriptors are closed and set to -1, because a later open can be
    // given the same numbers.
    close(slave);
    slave = -1;
    close(master); // the adapter is pulled out
    master = -1;
    auto start = steady::now();
    // If every receive waited its full 100 ms, the loop would need at least 2000 ms, which is the
    // bound checked below.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(receive_byte(line), -1);
        EXPECT_EQ(send_byte(line, '!'), 0);
    }
    // Twenty of each without a single time-out's wait.
    EXPECT_LT(steady::now() - start, std::chrono::milliseconds(100 * 20));
    // Why it went is kept apart from why an open failed, past the close.
    const std::string gone = line_gone_reason(line);
    // The text depends on which call notices the hang-up first and how; the first one is the
    // system's wording for EIO.
    EXPECT_TRUE(gone == "Input/output error" || gone == "the device hung up" ||
                gone == "the device closed")
        << gone;
    EXPECT_STREQ(open_port_error(line), "");
    close_port(line);
    EXPECT_EQ(line_gone_reason(line), gone);
    // Even an open that fails starts a new account: the reason kept past the close is cleared by
    // the next attempt.
    ASSERT_EQ(open_port(line, parse_port_name("/nonexistent/tty")), -1);
    EXPECT_STREQ(line_gone_reason(line), "");
}

TEST_F(pty_link, device_held_elsewhere_is_refused_and_left_alone)
{
    int holder = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file description, not to the process, so this second open
    // in the same process stands in for another program.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(holder, &before), 0);

    // Counted with the holder already open, so any difference after the refusal is a descriptor
    // that open_port kept.
    const int descriptors = open_descriptors();
    EXPECT_EQ(open_port(line, parse_port_name(path.c_str())), -1);
    EXPECT_EQ(open_descriptors(), descriptors);

    termios after{};
    ASSERT_EQ(tcgetattr(holder, &after), 0);
    // A refused open must leave the line as the holder set it, so the lock has to be settled
    // before any setting is applied.
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(holder);
}

TEST_F(pty_link, held_while_open_and_released_on_close)
{
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    int other = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) { // root passes TIOCEXCL; the lock still holds
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    close_port(line);
    // The fixture's slave descriptor keeps the terminal alive, so an exclusive mark would outlast
    // the link's own descriptor. For anyone but root, this open succeeds only if close_port
    // cleared the mark.
    other = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(pty_link, reopen_configures_afresh_and_close_is_idempotent)
{
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    close_port(line);
    close_port(line);
    // A closed line answers as a silent or lost one does, with -1 and 0, so callers need no
    // separate check before using it.
    EXPECT_EQ(receive_byte(line), -1);
    EXPECT_EQ(send_byte(line, 'x'), 0);

    // Someone else changes the line between passes.
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfsetospeed(&t, B9600);
    t.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_lflag & ECHO, 0u);
    // With ICRNL left on, the CR would arrive as 10 instead of 13.
    from_module("!\r");
    EXPECT_EQ(receive_byte(line), '!');
    EXPECT_EQ(receive_byte(line), '\r');
}

// However the device is let go, the line goes back to the setting it had
// before kesta: the fixture's 9600 7E2, cooked, with echo.
TEST_F(pty_link, every_release_puts_back_the_line_it_found)
{
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    // An ASSERT inside the lambda leaves only the lambda, so the test goes on after it. The
    // argument names the release being checked in the failure message.
    const auto expect_as_found = [&](const char *after) {
        termios now{};
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        EXPECT_EQ(cfgetispeed(&now), cfgetispeed(&found)) << after;
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found)) << after;
        EXPECT_EQ(now.c_iflag, found.c_iflag) << after;
        EXPECT_EQ(now.c_oflag, found.c_oflag) << after;
        EXPECT_EQ(now.c_cflag, found.c_cflag) << after;
        EXPECT_EQ(now.c_lflag, found.c_lflag) << after;
        EXPECT_EQ(now.c_cc[VMIN], found.c_cc[VMIN]) << after;
        EXPECT_EQ(now.c_cc[VTIME], found.c_cc[VTIME]) << after;
    };

    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    // Left unread until the end of the test, where its arrival shows that no release or reopening
    // in between threw away output already sent.
    ASSERT_EQ(send_byte(line, '!'), 1);
    close_port(line);
    expect_as_found("close_port");

    // A second open lets go of the first before it takes the device again.
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    // If the setting were saved again before the first hold was released, 115200 would be recorded
    // as the found speed, and the close would put that back instead of 9600.
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    termios held{};
    ASSERT_EQ(tcgetattr(slave, &held), 0);
    EXPECT_EQ(cfgetospeed(&held), static_cast<speed_t>(B115200)) << "the line is set while held";
    close_port(line);
    expect_as_found("a second open and close_port");
    EXPECT_EQ(at_module(1), "!");
}

class not_a_line : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir =
            std::filesystem::path(testing::TempDir()) / ("kesta_link_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(not_a_line, names_that_are_not_terminals_are_refused_without_leaks)
{
    const auto file = dir / "file";
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("!123\r", f);
    std::fclose(f);
    const auto fifo = dir / "fifo";
    // Opening a FIFO for one direction can block until the other end appears, so a link that
    // opened it that way would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto dangling = dir / "dangling";
    std::filesystem::create_symlink(dir / "nothing", dangling);

    // The 5000 characters exceed the system's limit on path length, so that name fails inside the
    // open call itself.
    const std::string names[] = {"/dev/null",
                                 file.string(),
                                 dir.string(),
                                 fifo.string(),
                                 dangling.string(),
                                 (dir / "missing").string(),
                                 "",
                                 std::string(5000, 'x')};
    const int descriptors = open_descriptors();
    // One link serves all the names, so a refusal must also leave it fit for the next attempt.
    port_link line;
    for (const auto &name : names) {
        EXPECT_EQ(open_port(line, parse_port_name(name.c_str())), -1) << name.substr(0, 80);
        EXPECT_EQ(receive_byte(line), -1);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    // The regular file was not written to.
    EXPECT_EQ(std::filesystem::file_size(file), 5u);
}

TEST_F(not_a_line, each_refusal_says_why_in_the_system_s_words)
{
    const auto file = dir / "file";
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The system's error texts are mixed with the link's own "not a terminal", given where the
    // open works but the device is the wrong kind.
    const struct {
        std::string name;
        const char *why;
    } cases[] = {
        {(dir / "missing").string(), "No such file or directory"},
        {dir.string(), "Is a directory"},
        {file.string(), "not a terminal"},
        {"/dev/null", "not a terminal"},
        {std::string(5000, 'x'), "File name too long"},
    };
    port_link line;
    for (const auto &c : cases) {
        EXPECT_EQ(open_port(line, parse_port_name(c.name.c_str())), -1);
        EXPECT_STREQ(open_port_error(line), c.why) << c.name.substr(0, 80);
    }
    if (geteuid() != 0) { // root opens whatever the mode says
        // The same file was "not a terminal" above. With mode 0 the open itself fails first, so
        // the reason changes.
        ASSERT_EQ(chmod(file.c_str(), 0), 0);
        EXPECT_EQ(open_port(line, parse_port_name(file.c_str())), -1);
        EXPECT_STREQ(open_port_error(line), "Permission denied");
    }
}

TEST_F(pty_link, a_held_device_says_so_and_an_open_one_says_nothing)
{
    int holder = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(open_port(line, parse_port_name(path.c_str())), -1);
    EXPECT_STREQ(open_port_error(line), "held by another program");

    // Marked exclusive without a lock: the kernel refuses everyone but root.
    ASSERT_EQ(flock(holder, LOCK_UN), 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(open_port(line, parse_port_name(path.c_str())), -1);
        EXPECT_STREQ(open_port_error(line), "Device or resource busy");
    }
    // Closing the holder would not clear the mark while the fixture's slave is open, and the last
    // open would then be refused.
    ASSERT_EQ(ioctl(holder, TIOCNXCL), 0);
    close(holder);

    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    // The successful open has to wipe the reason left by the refusals before it.
    EXPECT_STREQ(open_port_error(line), "");
}

// A terminal kesta's standard input is on is the operator's: refused, and
// its setting untouched.
TEST_F(pty_link, the_terminal_of_a_standard_stream_is_refused_as_kesta_s_own)
{
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const int saved_input = dup(STDIN_FILENO);
    ASSERT_GE(saved_input, 0);
    ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
    const int opened = open_port(line, parse_port_name(path.c_str()));
    // Copied at once, and nothing is checked until standard input is restored: a failed ASSERT in
    // between would leave the test process reading from the pseudo-terminal.
    const std::string why = open_port_error(line);
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(why, "kesta's own terminal");

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Off the stream, the same device opens as any other.
    EXPECT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
}

} // namespace
