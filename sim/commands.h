// What kesta sends, taken a byte at a time: each byte recorded (--record)
// and heard by the module (module.h); each command's reply handed to the
// faults (faults.h) on its way back, unless nobody holds the device to take it.
//
//   commands_start(config)    the module to play
//   commands_read(master)     takes everything kesta has sent so far from
//                             our side of the device: 0, or -1 when kesta's
//                             side is not open (nothing can come: look again
//                             a little later)
//   commands_count()          the commands taken since the start, too-long
//                             ones counted
#ifndef KESTA_SIM_COMMANDS_H
#define KESTA_SIM_COMMANDS_H

#include "module.h"

void commands_start(const module_config &config);
int commands_read(int master);
long commands_count();

#endif
