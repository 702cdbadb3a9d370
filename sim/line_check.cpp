/*
 * Judges fd's terminal settings against the module's line, tracing a mismatch only when its
 * description changes.
 */
#include "line_check.h"
#include "trace.h"

#include <string>

#include <termios.h>

bool line_fits_module(line_check &check, const tracer &out, int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return true; // nothing to judge by
    // Input speed 0 is termios for "same as output", so it fits too.
    const bool fits = cfgetospeed(&t) == B115200 &&
                      (cfgetispeed(&t) == B115200 || cfgetispeed(&t) == 0) &&
                      (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) &&
                      !(t.c_iflag & (IXON | IXOFF));
    if (fits) {
        // Forgotten, so the same wrong setting is traced again if it returns after a good one.
        check.last_refused.clear();
        return true;
    }
    const std::string line = describe_line(t);
    if (line != check.last_refused) {
        check.last_refused = line;
        trace(out, "noise",
              "the line is " + line +
                  ": the module hears nothing but at 115200 8N1 without flow control");
    }
    return false;
}
