// A simulated module's device: a pseudo-terminal that kesta opens as its
// serial port, found on a line unlike kesta's; a link to it; the files that
// keep what kesta sends and the line it sets; and its end as an unplugged
// adapter. Each module has its own.
//
//   device_open(d, s)         makes the device, the record files and the link
//                             that s asks for; 0, or -1 after a message on
//                             standard error
//   device_record(d, byte)    a byte from kesta, into --record's file
//   device_report(d, line)    a session's line setting, into --report-line's file
//   device_hang_up(d, n)      the adapter vanishes after n commands: traced,
//                             the device closed and the link removed
//   device_close(d)           removes the link and closes the device
#ifndef KESTA_SIM_DEVICE_H
#define KESTA_SIM_DEVICE_H

#include "settings.h"
#include "trace.h"

#include <string>

struct device {
    tracer out;
    int master = -1;  // our side: kesta's bytes arrive and replies leave here
    int slave = -1;   // our own hold on kesta's side, for the module's whole
                      // life: its line setting and bytes left unread
    std::string path; // for kesta
    std::string link_path;
    int record = -1;
    int report = -1;
    bool hung_up = false;
};

int device_open(device &d, const socket_settings &s);
void device_record(device &d, unsigned char byte);
void device_report(device &d, const std::string &line);
void device_hang_up(device &d, long commands);
void device_close(device &d);

#endif
