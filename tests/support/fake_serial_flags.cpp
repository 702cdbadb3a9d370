/*
 * Answers the link's two flag calls from plain variables that reset() sets, and logs each call,
 * failed ones too, with the output speed the descriptor has at that moment. The log is what lets a
 * test check the order of flag changes against speed changes.
 */
#include "fake_serial_flags.h"

#include "device/serial_flags.h"

#include <cstdio>

#include <termios.h>

namespace fake_serial_flags {

bool has_flags = false;
bool takes_changes = false;
int flags = 0;
std::vector<std::string> calls;

void reset(bool has, bool takes, int initial)
{
    has_flags = has;
    takes_changes = takes;
    flags = initial;
    calls.clear();
}

} // namespace fake_serial_flags

using namespace fake_serial_flags;

namespace {

std::string line_speed(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return "no line";
    switch (cfgetospeed(&t)) {
    case B115200:
        return "115200";
    case B9600:
        return "9600";
    default:
        return "another speed";
    }
}

} // namespace

const int low_latency_flag = 0x2000;

int get_serial_flags(int fd, int *flags)
{
    calls.push_back("get at " + line_speed(fd));
    if (!has_flags)
        return -1;
    *flags = fake_serial_flags::flags;
    return 0;
}

// A refused set is logged but leaves the flags as they were; 0x2040 then reads "set 0x2040 refused
// at 9600" on a 9600 line.
int set_serial_flags(int fd, int flags)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(flags));
    const bool taken = has_flags && takes_changes;
    calls.push_back(std::string("set ") + hex + (taken ? "" : " refused") + " at " +
                    line_speed(fd));
    if (!taken)
        return -1;
    fake_serial_flags::flags = flags;
    return 0;
}
