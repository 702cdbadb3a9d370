// Sessions on the simulator's device: who holds it, and the line setting
// kesta gave it. A session runs from the device's first opening to its last
// closing. When it ends, reply bytes kesta left unread are discarded, as a
// closed serial port drops them, and the adapter may vanish (faults.h).
//
//   sessions_start()          watches the device's opens and closes
//   sessions_watch()          the descriptor to poll for them; -1 where this
//                             platform shows none (then the line is reported
//                             whenever it changes)
//   sessions_events()         takes the opens and closes come since
//   sessions_held()           whether someone holds the device now, for a
//                             byte just read from it or a reply to send
//   sessions_initial_line()   traces the line as the device is found before
//                             any session
//   sessions_report_line()    the line kesta set for this session, traced and
//                             written to --report-line's file once a session
//                             (again if kesta changes it); called for every
//                             byte read, before it is taken
#ifndef KESTA_SIM_SESSIONS_H
#define KESTA_SIM_SESSIONS_H

void sessions_start();
int sessions_watch();
void sessions_events();
bool sessions_held();
void sessions_initial_line();
void sessions_report_line();

#endif
