// The module listens at 115200 baud, 8 data bits, no parity, 1 stop bit,
// without flow control. Bytes sent on a line set otherwise reach it as noise
// (a real module would see framing errors), so a port or device server that
// set the wrong line fails the pass instead of passing unnoticed.
//
//   line_fits_module(check, out, fd)
//       whether the device's line setting is the module's; a setting that is
//       not is traced once, with what it is, each time it changes to one
//       (check keeps the last, one per module)
#ifndef KESTA_SIM_LINE_CHECK_H
#define KESTA_SIM_LINE_CHECK_H

#include "trace.h"

#include <string>

struct line_check {
    std::string last_refused;
};

bool line_fits_module(line_check &check, const tracer &out, int fd);

#endif
