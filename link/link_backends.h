// The link's backends in one table, indexed by the port's kind: each entry
// is one backend's worth of link.h's contract, with what kesta --wait, the
// record and the console need to know of its ports. link.cpp hands every
// call to the entry link_backend_of chose; nothing else tells the kinds
// apart.
//
//   device/   a local serial device, one file per platform (device_link.h)
//   net/      a serial device server on the network, rfc2217://HOST:PORT
//             and socket://HOST:PORT (net_link.h)
//
//   open(address, &why)     the open line, or nullptr with why it failed
//   close(line)             releases the line and frees it
//   receive(line, &gone)    as receive_byte; gone is set, once, with
//   send(line, b, &gone)    why the line went away when it does
//   there(address)          for kesta --wait: whether there is no port to
//                           wait for (it is there, or can never be)
//   wait(address, deadline) until it is there (0), the deadline passes
//                           (port_wait_timed_out) or a stop cuts the wait
//                           (port_wait_stopped)
//   describe(address)       the device the port leads to, as the record
//                           keeps it (port_name.h's port_device)
//   hang_up_recorded        a line that went away in a pass is the pass's
//                           failure, in the backend's words: a device
//                           server says why it closed; a local device that
//                           goes away falls silent, and the pass fails as a
//                           module that does not answer
//   may_be_system_console   a port of the kind may be this machine's own
//                           console, which kesta leaves alone unless told
#ifndef KESTA_LINK_BACKENDS_H
#define KESTA_LINK_BACKENDS_H

#include "port_name.h"

#include <chrono>
#include <string>

// What every backend's line is (device_line, net_line), so that one table
// carries any of them.
struct backend_line {};

struct link_backend {
    backend_line *(*open)(const port_address &address, std::string *why);
    void (*close)(backend_line *line);
    int (*receive)(backend_line *line, std::string *gone);
    int (*send)(backend_line *line, int byte, std::string *gone);
    bool (*there)(const port_address &address);
    int (*wait)(const port_address &address, std::chrono::steady_clock::time_point deadline);
    std::string (*describe)(const port_address &address);
    bool hang_up_recorded;
    bool may_be_system_console;
};

// Each defined in its backend's folder.
extern const link_backend device_backend;
extern const link_backend net_backend;

const link_backend &link_backend_of(port_kind kind);

#endif
