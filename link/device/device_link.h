// The local serial device's backend: link.h's contract for a port named by
// a device path (or COMn on Windows), one file per platform for each part.
//
//   device_open_port(address, &why)  the open line, or nullptr with why
//   device_close_port(line)          releases the line and frees it
//   device_receive_byte(line, &gone), device_send_byte(line, b, &gone)
//                    as receive_byte and send_byte; gone is set, once, with
//                    why the device went away when it does
//                    (link_posix.cpp, link_win32.cpp)
//   device_missing(name)  whether the name names nothing now
//   wait_for_device(name, deadline)  until it names something (0), the
//                    deadline passes (-1) or a stop cuts the wait (-2)
//                    (port_wait_linux.cpp, port_wait_poll.cpp,
//                    port_wait_win32.cpp)
//   look_for_device(name, deadline, interval)  the wait for systems that
//                    tell nothing: device_missing asked again every
//                    interval (device_backend.cpp)
//   device_describe(address)  the device as the record keeps it: on POSIX
//                    the path with every link resolved (the name itself
//                    when it leads nowhere), on Windows port_device_path
//                    (port_device_posix.cpp, port_device_win32.cpp)
//
// device_backend.cpp puts them in the link's table (link_backends.h).
#ifndef KESTA_DEVICE_LINK_H
#define KESTA_DEVICE_LINK_H

#include "link_backends.h"
#include "port_name.h"

#include <chrono>
#include <string>

backend_line *device_open_port(const port_address &address, std::string *why);
void device_close_port(backend_line *line);
int device_receive_byte(backend_line *line, std::string *gone);
int device_send_byte(backend_line *line, int byte, std::string *gone);

bool device_missing(const char *name);
int wait_for_device(const char *name, std::chrono::steady_clock::time_point deadline);
int look_for_device(const char *name, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds interval);

std::string device_describe(const port_address &address);

#endif
