// Notices kesta opening and closing the simulator's device. The simulator
// holds the device open itself for its whole life, so the line never hangs up
// and its own descriptor tells nothing; the watch sees the other holders.
//
//   device_watch_start(path)  a descriptor to poll for input, or -1 when this
//                             platform has no such watch (then the simulator
//                             keeps serving without open/close events).
//   device_watch_read(fd)     what happened since the last call, in order:
//                             +1 for each open, -1 for each close.
//
// One backend per platform sits beside this header.
#ifndef KESTA_SIM_DEVICE_WATCH_H
#define KESTA_SIM_DEVICE_WATCH_H

#include <vector>

int device_watch_start(const char *path);
std::vector<int> device_watch_read(int fd);

#endif
