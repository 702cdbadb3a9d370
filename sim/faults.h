// The faults between the module and kesta, apart from the server that carries
// the bytes: what the module's replies become, when their bytes reach kesta,
// and when the adapter vanishes.
//
// Each fault is one entry of the table in faults.cpp: its option and its
// lines in --help, its words in the trace's first lines, and its function,
// called at every moment the server reports; it acts on the moments it cares
// for and lets the rest pass. The module's own faults (--silent, --stuck,
// --refuse, module.h) have their entries there too, without a function. The
// bytes on their way to kesta wait in the module's fault_state, and each
// piece is traced when its last byte has gone out. Each module has its own
// fault_state: nothing is shared between modules.
//
//   fault_options()               every fault's option, for the command line
//   faults_summary(s)             the faults in force, in words
//
// The server calls, with the module's state f:
//
//   faults_start(f, s, out)       once, before anything is served, with the
//                                 socket's settings
//   faults_pass(f, &module)       a pass begins (kesta asks the module's ID):
//                                 the faults that come at a rate are drawn
//                                 for it, each traced when it comes, and
//                                 module and f's settings become the
//                                 socket's own with them
//   faults_command(f, n)          the module took the n-th command since the
//                                 start (too-long ones counted, but not told)
//   faults_reply(f, n, reply)     its reply goes back to kesta (not when the
//                                 module is silent or nobody holds the device):
//                                 the faults shape it and queue it, with what
//                                 they add after it
//   faults_queue(f, piece)        queue a piece as it is, past every fault: the
//                                 refusal of a command too long for the module
//   faults_send(f, fd, n)         write to fd what is due now, n the commands
//                                 answered so far; true while fd must take more
//                                 before anything else can go (poll for POLLOUT)
//   faults_before_wait(f, &wake)  the server's loop is about to wait: true when
//                                 the adapter vanishes now; wake is when the
//                                 faults next need the loop to come round
//                                 (unchanged when they do not)
//   faults_byte(f)                a byte from kesta arrived: true when the
//                                 adapter vanishes now, before it is taken
//   faults_closed(f, &unsent)     the last holder closed the device: the bytes
//                                 not yet sent are dropped (their count in
//                                 unsent); true when the adapter vanishes now
//   faults_finish(f)              the faults' closing trace lines
#ifndef KESTA_SIM_FAULTS_H
#define KESTA_SIM_FAULTS_H

#include "settings.h"
#include "trace.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <random>
#include <string>
#include <vector>

using sim_clock = std::chrono::steady_clock;

// One piece of output on its way to kesta: a reply, or bytes a fault adds.
struct outgoing {
    std::string bytes;
    const char *kind = "reply"; // the kind of its trace line
    std::string note;           // its trace line's note
    long command = 0;           // the command it answers
    std::string command_text;   // that command as sent, named in the trace
                                // when the reply goes out after kesta moved on
};

// A piece on its way, and how far it has come: bytes the module has put out
// (handed to the adapter), and bytes written to the device.
struct queued {
    outgoing piece;
    long serial = 0;
    std::size_t ready = 0;
    std::size_t sent = 0;
};

struct fault_state {
    tracer out;
    fault_settings set;
    // the pieces on their way to kesta
    std::deque<queued> pieces;
    long serials = 0;
    sim_clock::time_point moved;
    sim_clock::time_point last_ready;
    bool blocked = false; // the device took less than offered: wait for POLLOUT
    // what only one fault needs, named by it
    bool hang_when_drained = false; // vanish once the last reply is out
    bool hang_armed = false;        // vanish at kesta's next byte, or soon
    sim_clock::time_point hang_armed_at;
    std::mt19937 garbage_rng;
    long flood_after = 0; // the first reply's piece
    bool flooding = false;
    unsigned long long flooded = 0;
    socket_settings base;    // as given, before any fault at a rate
    std::mt19937 rate_draws; // which of them come, pass by pass
    long passes = 0;
};

std::vector<sim_option> fault_options();
std::string faults_summary(const socket_settings &s);

void faults_start(fault_state &f, const socket_settings &s, const tracer &out);
void faults_pass(fault_state &f, module_config *module);
void faults_command(fault_state &f, long command);
void faults_reply(fault_state &f, long command, outgoing reply);
void faults_queue(fault_state &f, outgoing piece);
bool faults_send(fault_state &f, int fd, long commands);
bool faults_before_wait(fault_state &f, sim_clock::time_point *wake);
bool faults_byte(fault_state &f);
bool faults_closed(fault_state &f, std::size_t *unsent);
void faults_finish(fault_state &f);

#endif
