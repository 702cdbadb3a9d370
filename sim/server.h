// The simulator's one loop: it waits on the device (device.h), the opens and
// closes of its sessions (sessions.h), a stop and standard input at once, and
// hands kesta's bytes to the module (commands.h) and the replies due to the
// device (faults.h), which decide what they become and when they leave.
//
//   server_start(opt)      makes the device, its link and the record files;
//                          0, or -1 after a message on standard error
//   server_device()        the device's path, for kesta
//   server_run(stop_fd)    serves until a signal's number arrives on stop_fd,
//                          standard input ends (--exit-on-eof), or the adapter
//                          hangs up; the exit status
//   server_finish()        the closing trace lines; removes the link and
//                          closes the device
#ifndef KESTA_SIM_SERVER_H
#define KESTA_SIM_SERVER_H

#include "options.h"

#include <string>

int server_start(const options &opt);
const std::string &server_device();
int server_run(int stop_fd);
void server_finish();

#endif
