// The POSIX link's low-latency request through a recording stand-in for the
// serial driver's flags, on a real pseudo-terminal pair: what is asked at
// open, after the line setting, and what is put back at every release.
#include "case_name.h"
#include "fake_serial_flags.h"
#include "link.h"
#include "pty_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

port_link line;

using calls = std::vector<std::string>;

class flags_link : public pty_fixture {
protected:
    // One byte each way, as a pass needs.
    void expect_the_line_passes_bytes()
    {
        from_module("\x5a");
        EXPECT_EQ(receive_byte(line), 0x5a);
        ASSERT_EQ(send_byte(line, 0xa5), 1);
        EXPECT_EQ(at_module(1), "\xa5");
    }
};

struct driver_case {
    const char *name;
    bool has_flags;
    bool takes_changes;
    int found; // the driver's flags before kesta
    calls at_open;
    int while_open;
    calls at_close;
};

class driver_flags : public flags_link, public ::testing::WithParamInterface<driver_case> {};

TEST_P(driver_flags, low_latency_is_asked_after_the_line_setting_and_the_flags_go_back)
{
    const driver_case &c = GetParam();
    fake_serial_flags::reset(c.has_flags, c.takes_changes, c.found);
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0)
        << "a driver's answer is never a failed open";
    EXPECT_EQ(fake_serial_flags::calls, c.at_open);
    EXPECT_EQ(fake_serial_flags::flags, c.while_open);
    expect_the_line_passes_bytes();

    fake_serial_flags::calls.clear();
    close_port(line);
    EXPECT_EQ(fake_serial_flags::calls, c.at_close);
    EXPECT_EQ(fake_serial_flags::flags, c.found);
}

INSTANTIATE_TEST_SUITE_P(
    drivers, driver_flags,
    ::testing::Values(
        driver_case{"takes_the_flag",
                    true,
                    true,
                    0x0040,
                    {"get at 115200", "set 0x2040 at 115200"},
                    0x2040,
                    {"set 0x0040 at 115200"}},
        // Nothing to change, so nothing to put back.
        driver_case{"already_at_low_latency", true, true, 0x2040, {"get at 115200"}, 0x2040, {}},
        // No permission: the port runs as the driver had it.
        driver_case{"refuses_the_change",
                    true,
                    false,
                    0x0040,
                    {"get at 115200", "set 0x2040 refused at 115200"},
                    0x0040,
                    {}},
        // A pseudo-terminal, or a driver without the call.
        driver_case{"has_no_flags", false, false, 0, {"get at 115200"}, 0, {}}),
    case_name{});

TEST_F(flags_link, a_second_open_puts_the_flags_back_before_it_asks_again)
{
    fake_serial_flags::reset(true, true, 0x0040);
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    ASSERT_EQ(open_port(line, parse_port_name(path.c_str())), 0);
    close_port(line);
    EXPECT_EQ(fake_serial_flags::calls,
              (calls{"get at 115200", "set 0x2040 at 115200", "set 0x0040 at 115200",
                     "get at 115200", "set 0x2040 at 115200", "set 0x0040 at 115200"}));
    EXPECT_EQ(fake_serial_flags::flags, 0x0040);
    close_port(line);
    EXPECT_EQ(fake_serial_flags::calls.size(), 6u) << "a second close asks nothing";
}

TEST_F(flags_link, a_device_held_elsewhere_has_its_flags_left_alone)
{
    fake_serial_flags::reset(true, true, 0x0040);
    const int holder = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(open_port(line, parse_port_name(path.c_str())), -1);
    close(holder);
    EXPECT_EQ(fake_serial_flags::calls, calls{});
    EXPECT_EQ(fake_serial_flags::flags, 0x0040);
}

} // namespace
