// The simulator's device: a pseudo-terminal that kesta opens as its serial
// port, found on a line unlike kesta's; a link to it; the files that keep
// what kesta sends and the line it sets; and its end as an unplugged adapter.
//
//   device_open(opt)       makes the device, the record files and the link;
//                          0, or -1 after a message on standard error
//   device_path()          the device's path, for kesta
//   device_master()        our side: kesta's bytes arrive and replies leave here
//   device_slave()         our own hold on kesta's side, for the simulator's
//                          whole life: its line setting and bytes left unread
//   device_record(byte)    a byte from kesta, into --record's file
//   device_report(line)    a session's line setting, into --report-line's file
//   device_hang_up()       the adapter vanishes: traced, the device closed and
//                          the link removed
//   device_hung_up()       whether it has
//   device_close()         removes the link and closes the device
#ifndef KESTA_SIM_DEVICE_H
#define KESTA_SIM_DEVICE_H

#include "options.h"

#include <string>

int device_open(const options &opt);
const std::string &device_path();
int device_master();
int device_slave();
void device_record(unsigned char byte);
void device_report(const std::string &line);
void device_hang_up();
bool device_hung_up();
void device_close();

#endif
