// The simulator's device: a pseudo-terminal that kesta opens as its serial
// port, who holds it, and the bytes each way. Bytes from kesta go to the
// module (module.h) a command at a time; its replies go back through the
// faults (faults.h), which decide what they become and when they leave.
//
// A session runs from the device's first opening to its last closing. When it
// ends, reply bytes kesta left unread are discarded, as a closed serial port
// drops them, and replies formed while nobody holds the device are dropped.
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
