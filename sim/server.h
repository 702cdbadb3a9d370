// One simulated module and its loop: it waits on the module's device
// (device.h), the opens and closes of its sessions (sessions.h) and a halt at
// once, and hands kesta's bytes to the module (commands.h) and the replies due
// to the device (faults.h), which decide what they become and when they leave.
// A module is a value: a station runs several side by side, one thread each,
// and they share nothing but the halt descriptor, the device watch and
// standard error.
//
//   module_start(m, s, out, w)
//                            makes the device, its link and the record files
//                            that s asks for, watched in w (device_watch.h),
//                            and traces them to out with the module and its
//                            line; 0, or -1 after a message on standard error
//   module_run(m, halt_fd)   serves until halt_fd becomes readable (it is
//                            never read here, so one descriptor halts every
//                            module) or the adapter hangs up; the exit status
//   module_finish(m)         the closing trace lines; removes the link and
//                            closes the device
#ifndef KESTA_SIM_SERVER_H
#define KESTA_SIM_SERVER_H

#include "commands.h"
#include "device.h"
#include "faults.h"
#include "sessions.h"
#include "settings.h"
#include "trace.h"

struct sim_module {
    socket_settings settings;
    device dev;
    fault_state faults;
    session_state sessions;
    command_side commands;
    bool want_pollout = false;
    bool master_broken = false; // look at the device again at master_retry
    sim_clock::time_point master_retry;
};

int module_start(sim_module &m, const socket_settings &s, const tracer &out, device_watch *w);
int module_run(sim_module &m, int halt_fd);
void module_finish(sim_module &m);

#endif
