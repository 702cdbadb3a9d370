// A stand-in for the serial driver's flags (serial_flags.h): a test chooses
// whether the driver has flags and takes changes, and sees every call the
// link made, with the line setting the port had at that moment.
#ifndef KESTA_FAKE_SERIAL_FLAGS_H
#define KESTA_FAKE_SERIAL_FLAGS_H

#include <string>
#include <vector>

namespace fake_serial_flags {

extern bool has_flags;     // false: a pseudo-terminal, a driver without the call
extern bool takes_changes; // false: no permission
extern int flags;          // the driver's flags now
// "get at 115200", "set 0x2040 at 115200", "set 0x2040 refused at 115200"
extern std::vector<std::string> calls;

void reset(bool has, bool takes, int initial);

} // namespace fake_serial_flags

#endif
