// The POSIX stop layer with real signals, and the waits built on it: the
// link's byte waits on a pseudo-terminal, pauses, tones, a read at a prompt.
// A stop is for good in a process, so every case runs in a child of its own.
#include "case_name.h"
#include "link.h"
#include "stop.h"
#include "tones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

port_link line;

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Ends the child: 0 when every check held, else 1 with the reason on stderr.
void require(bool held, const char *what)
{
    if (!held) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::_Exit(1);
    }
}

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

// A silent module: the far side of a pseudo-terminal that never answers.
std::string silent_device()
{
    int master = -1, slave = -1;
    char name[128] = {};
    require(openpty(&master, &slave, name, nullptr, nullptr) == 0, "openpty");
    close(slave); // the master stays open for the child's life
    return name;
}

// Each of these waits 10 s or more unless a stop cuts it short.
struct wait_case {
    const char *name;
    std::function<void()> prepare;
    std::function<void()> wait;
};

void open_silent_port()
{
    require(open_port(line, parse_port_name(silent_device().c_str())) == 0, "open_port");
}

const wait_case wait_cases[] = {
    {"reply", open_silent_port,
     [] {
         for (int i = 0; i < 100; ++i)
             require(receive_byte(line) == -1, "no byte from a silent module");
     }},
    {"send_into_a_full_line",
     [] {
         open_silent_port();
         // Nobody reads the far side: fill the line until a byte times out.
         while (send_byte(line, 'U') == 1) {
         }
     },
     [] {
         for (int i = 0; i < 100; ++i)
             require(send_byte(line, 'U') == 0, "a full line takes no byte");
     }},
    {"pause", nullptr, [] { pause_ms(10000); }},
    {"tone", [] { setenv("ALSA_CONFIG_PATH", "/dev/null", 1); }, [] { beep(400, 10000); }},
    {"wait_until", nullptr, [] { stop_wait_until(steady::now() + std::chrono::seconds(10)); }},
    {"prompt",
     [] {
         int keys[2];
         require(pipe(keys) == 0, "pipe");
         dup2(keys[0], STDIN_FILENO); // the write end stays open: no key ever comes
     },
     [] { require(std::getchar() == EOF, "a stop reads as the end of input"); }},
};

class stop_ends_wait : public ::testing::TestWithParam<wait_case> {};

// A stop from another thread, as a terminal's Ctrl-C may fall on any thread,
// ends a wait under way at once; a wait begun after it does not start at all.
TEST_P(stop_ends_wait, under_way_and_after)
{
    const wait_case &c = GetParam();
    EXPECT_EXIT(
        {
            if (c.prepare)
                c.prepare();
            stop_watch();
            std::thread stopper([] {
                std::this_thread::sleep_for(milliseconds(100));
                kill(getpid(), SIGTERM);
            });
            const auto start = steady::now();
            c.wait();
            stopper.join();
            require(stop_requested(), "the stop was recorded");
            require(seconds_since(start) < 5, "the wait under way ended at once");
            const auto again = steady::now();
            c.wait();
            require(seconds_since(again) < 2, "a wait after the stop ended at once");
            close_port(line);
            std::_Exit(stop_status() == 143 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(stop, stop_ends_wait, ::testing::ValuesIn(wait_cases), case_name{});

TEST(stop, status_is_128_plus_the_first_signal)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        EXPECT_EXIT(
            {
                stop_watch();
                require(!stop_requested() && stop_status() == 0, "no stop before a signal");
                raise(sig);
                raise(sig == SIGINT ? SIGTERM : SIGINT);
                std::_Exit(stop_requested() ? stop_status() : 1);
            },
            ::testing::ExitedWithCode(128 + sig), "")
            << "signal " << sig;
    }
}

// The LED is switched off with an exchange of the usual length; a second
// request cuts that short, and a third ends the process at once.
TEST(stop, last_exchange_runs_until_a_second_request)
{
    EXPECT_EXIT(
        {
            stop_watch();
            raise(SIGINT);
            require(stop_cuts_waits(), "waits are cut after the first request");
            stop_allow_last_exchange();
            require(!stop_cuts_waits(), "the last exchange may wait");
            const auto start = steady::now();
            require(stop_wait_until(start + milliseconds(150)) == 0, "a wait runs its time");
            require(seconds_since(start) >= 0.149, "a wait runs its whole time");
            raise(SIGTERM);
            require(stop_cuts_waits(), "a second request cuts waits again");
            require(stop_wait_until(steady::now() + std::chrono::seconds(10)) == -1,
                    "a second request ends the wait");
            stop_allow_last_exchange();
            require(stop_cuts_waits(), "after a second request no exchange may wait");
            raise(SIGHUP);
            std::_Exit(1); // not reached: the third request ends the process
        },
        ::testing::ExitedWithCode(130), "");
}

// nohup and background jobs hand kesta signals it must keep ignoring.
TEST(stop, a_signal_ignored_at_start_stays_ignored)
{
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            stop_watch();
            raise(SIGHUP);
            require(!stop_requested(), "an ignored hang-up asks no stop");
            raise(SIGTERM);
            std::_Exit(stop_status() == 143 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Closed standard streams get /dev/null, so the next file opened (the
// device) lands above them.
TEST(stop, closed_standard_streams_are_opened_on_dev_null)
{
    EXPECT_EXIT(
        {
            struct stat null_device {};
            require(stat("/dev/null", &null_device) == 0, "stat /dev/null");
            const int kept_err = fcntl(STDERR_FILENO, F_DUPFD, 10);
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
            const int guarded = guard_standard_streams();
            dup2(kept_err, STDERR_FILENO);
            require(guarded == 0, "guard_standard_streams gives 0");
            for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
                struct stat st {};
                require(fstat(fd, &st) == 0 && st.st_rdev == null_device.st_rdev,
                        "a closed stream is /dev/null");
            }
            require(fcntl(STDIN_FILENO, F_GETFL) != -1 &&
                        (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY,
                    "standard input is read-only");
            const int next = open("/dev/null", O_RDONLY);
            require(next > STDERR_FILENO, "the next file opened is no standard stream");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
