// Sessions on a module's device: who holds it, and the line setting kesta
// gave it. A session runs from the device's first opening to its last
// closing. When it ends, reply bytes kesta left unread are discarded, as a
// closed serial port drops them, and the adapter may vanish (faults.h), after
// `commands` commands (for its trace line). Each module has its own sessions.
//
//   sessions_start(s, d, w)           watches the device's opens and closes
//                                     in the simulator's watch w (null where
//                                     this platform has none); s.watch is the
//                                     descriptor to poll for them, -1 where
//                                     there are none (then the line is
//                                     reported whenever it changes)
//   sessions_events(s, d, f, commands)
//                                     takes the opens and closes come since
//   sessions_held(s, d, f, commands)  whether someone holds the device now,
//                                     for a byte just read from it or a reply
//                                     to send
//   sessions_initial_line(s, d)       traces the line as the device is found
//                                     before any session
//   sessions_report_line(s, d, f, commands)
//                                     the line kesta set for this session,
//                                     traced and written to --report-line's
//                                     file once a session (again if kesta
//                                     changes it); called for every byte
//                                     read, before it is taken
#ifndef KESTA_SIM_SESSIONS_H
#define KESTA_SIM_SESSIONS_H

#include "device.h"
#include "device_watch.h"
#include "faults.h"

#include <string>

struct session_state {
    device_watch *watcher = nullptr;
    int watch = -1;
    int holders = 0;
    bool line_reported = false; // for the session now open
    std::string last_line;
    std::string initial_line; // as the device is found before any session
};

void sessions_start(session_state &s, const device &d, device_watch *w);
void sessions_events(session_state &s, device &d, fault_state &f, long commands);
bool sessions_held(session_state &s, device &d, fault_state &f, long commands);
void sessions_initial_line(session_state &s, const device &d);
void sessions_report_line(session_state &s, device &d, fault_state &f, long commands);

#endif
