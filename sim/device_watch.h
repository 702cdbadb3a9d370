// Notices kesta opening and closing the simulator's devices. The simulator
// holds each device open itself for its whole life, so the line never hangs
// up and its own descriptor tells nothing; the watch sees the other holders.
// One watch serves every module of the simulator (a station of hundreds
// takes one of the system's few watches, not hundreds); each module adds its
// device and takes its own events, from its own thread.
//
//   device_watch_open()         the watch, or null when this platform has
//                               none (then the simulator keeps serving
//                               without open/close events)
//   device_watch_add(w, path)   watches one more device: a descriptor to
//                               poll for input, readable when its events may
//                               have come, or -1
//   device_watch_read(w, fd)    what happened to fd's device since the last
//                               call, in order: +1 for an open, -1 for a
//                               close; every event the system has queued by
//                               the time of the call is in it. Opens (or
//                               closes) that follow each other closely may
//                               come as one event.
//   device_watch_close(w)       ends the watch, after every module has ended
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

struct device_watch;

device_watch *device_watch_open();
int device_watch_add(device_watch *w, const char *path);
std::vector<int> device_watch_read(device_watch *w, int fd);
void device_watch_close(device_watch *w);
int device_watch_holders(const char *path, int enough);

#endif
