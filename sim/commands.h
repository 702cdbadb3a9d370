// What kesta sends, taken a byte at a time: each byte recorded (--record)
// and heard by the module (module.h); each command's reply handed to the
// faults (faults.h) on its way back, unless nobody holds the device to take it.
// Each module has its own command_side.
//
//   commands_read(c, s, d, f)  takes everything kesta has sent so far from
//                              our side of the device d: 0, or -1 when kesta's
//                              side is not open (nothing can come: look again
//                              a little later). c.count is the commands taken
//                              since the start, too-long ones counted.
#ifndef KESTA_SIM_COMMANDS_H
#define KESTA_SIM_COMMANDS_H

#include "device.h"
#include "faults.h"
#include "line_check.h"
#include "module.h"
#include "sessions.h"

struct command_side {
    module_config config; // the module to play
    module_reader reader;
    module_state state;
    long count = 0;
    line_check line;
    sim_clock::time_point started; // the module's time runs from here,
    double clock_rate = 1;         // this many times the wall's
};

int commands_read(command_side &c, session_state &s, device &d, fault_state &f);

#endif
