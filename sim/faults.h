// The faults between the module and kesta, apart from the server that carries
// the bytes: what the module's replies become, when their bytes reach kesta,
// and when the adapter vanishes.
//
// Each fault is one entry of the table in faults.cpp: its option and its
// lines in --help, its words in the trace's first lines, and its function,
// called at every moment the server reports; it acts on the moments it cares
// for and lets the rest pass. The module's own faults (--silent, --stuck,
// --refuse, module.h) have their entries there too, without a function. The
// bytes on their way to kesta wait here, and each piece is traced when its
// last byte has gone out.
//
//   fault_options()            every fault's option, for the command line
//   faults_summary(opt)        the faults in force, in words
//
// The server calls:
//
//   faults_start()             once, before anything is served
//   faults_command(n)          the module took the n-th command since the
//                              start (too-long ones counted, but not told)
//   faults_reply(n, reply)     its reply goes back to kesta (not when the
//                              module is silent or nobody holds the device):
//                              the faults shape it and queue it, with what
//                              they add after it
//   faults_queue(piece)        queue a piece as it is, past every fault: the
//                              refusal of a command too long for the module
//   faults_send(fd, n)         write to fd what is due now, n the commands
//                              answered so far; true while fd must take more
//                              before anything else can go (poll for POLLOUT)
//   faults_before_wait(&wake)  the server's loop is about to wait: true when
//                              the adapter vanishes now; wake is when the
//                              faults next need the loop to come round
//                              (unchanged when they do not)
//   faults_byte()              a byte from kesta arrived: true when the
//                              adapter vanishes now, before it is taken
//   faults_closed(&unsent)     the last holder closed the device: the bytes
//                              not yet sent are dropped (their count in
//                              unsent); true when the adapter vanishes now
//   faults_finish()            the faults' closing trace lines
#ifndef KESTA_SIM_FAULTS_H
#define KESTA_SIM_FAULTS_H

#include "options.h"

#include <chrono>
#include <cstddef>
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

std::vector<sim_option> fault_options();
std::string faults_summary(const options &opt);

void faults_start();
void faults_command(long command);
void faults_reply(long command, outgoing reply);
void faults_queue(outgoing piece);
bool faults_send(int fd, long commands);
bool faults_before_wait(sim_clock::time_point *wake);
bool faults_byte();
bool faults_closed(std::size_t *unsent);
void faults_finish();

#endif
