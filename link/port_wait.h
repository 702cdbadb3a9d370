// kesta --wait: a port that is not there yet (no device node, a link that
// leads to none, nothing listening at a network name) is waited for instead
// of failing. A port that is there but cannot be opened (no permission,
// busy, refused line) is not waited for: its open fails as ever.
//
//   wait_for_port(port, limit_s, waiting)
//                 0 at once when the port is there; otherwise calls
//                 waiting(the name as typed) once and waits until it is (0), until
//                 limit_s seconds have passed (port_wait_timed_out; 0: no
//                 limit) or until a stop (port_wait_stopped)
//
// How the wait learns of the port: on Linux the directories the name and
// its links lead through are watched (inotify), nothing is polled; on
// Windows and other systems a device is looked for every 250 ms; a network
// name is tried every 500 ms (a connection made and ended at once).
// Each backend waits in its own way (link_backends.h's there and wait): the
// device's per platform in device/ (port_wait_linux.cpp, port_wait_poll.cpp
// for other POSIX systems, port_wait_win32.cpp), the network's in net/; the
// limit is port_wait.cpp's.
#ifndef KESTA_PORT_WAIT_H
#define KESTA_PORT_WAIT_H

#include "port_name.h"

#include <functional>

constexpr int port_wait_timed_out = -1;
constexpr int port_wait_stopped = -2;

int wait_for_port(const port_address &port, int limit_s,
                  const std::function<void(const char *name)> &waiting);

#endif
