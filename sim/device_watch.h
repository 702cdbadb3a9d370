// Notices kesta opening and closing the simulator's device. The simulator
// holds the device open itself for its whole life, so the line never hangs up
// and its own descriptor tells nothing; the watch sees the other holders.
//
//   device_watch_start(path)    a descriptor to poll for input, or -1 when this
//                               platform has no such watch (then the simulator
//                               keeps serving without open/close events).
//   device_watch_read(fd)       what happened since the last call, in order:
//                               +1 for an open, -1 for a close. Opens (or
//                               closes) that follow each other closely may come
//                               as one event.
//   device_watch_holders(path, enough)
//                               how many descriptors other processes hold on
//                               the device now, counted no further than
//                               enough; -1 when this platform cannot tell. A
//                               close is gone from it before its event comes;
//                               an open shows only after its event.
//
// One backend per platform sits beside this header.
#ifndef KESTA_SIM_DEVICE_WATCH_H
#define KESTA_SIM_DEVICE_WATCH_H

#include <vector>

int device_watch_start(const char *path);
std::vector<int> device_watch_read(int fd);
int device_watch_holders(const char *path, int enough);

#endif
