// The test console: the passes the operator runs and the checks inside them.
//
//   run_kesta(argc, argv)   the whole program: usage, passes while the
//                           operator answers y, Y or ENTER; the exit status
//                           (1 for usage or a port that cannot be opened,
//                           0 when the operator quits, 1 when standard output
//                           could not be written, the stop's status when a
//                           stop was asked). A first argument of exactly
//                           --list, --help or --version answers on standard
//                           output instead and gives 0.
//   run_test_pass(name, &choice)
//                           one pass on the named port: pass_done with the
//                           operator's answer in choice, pass_not_opened when
//                           the port did not open, pass_cut_short when a stop
//                           was asked (stop_requested() tells) or standard
//                           output failed. A pass cut short sends no further
//                           check, switches the LED off if it had lit it and
//                           releases the device.
//   cut_short()             true once a stop was asked or standard output
//                           could not be written: the pass goes no further.
//   run_port_checks()       directions, the three patterns, analogue channel 0.
//   check_pattern(value)    writes one pattern to ports B and C, reads both back.
//   say(format, ...)        printf to standard output, flushed at once: the
//                           operator sees every line before kesta waits. The
//                           first write that fails is reported on standard
//                           error ("kesta: write error: REASON").
//   say_failure(format, ...) says a failure message and keeps its text
//                           (without the line feeds around it) among the
//                           pass's failures.
//   read_key()              one character from standard input as getchar
//                           gives it; a stop ends the wait with EOF.
//   current_pass()          what the pass running, or the last one, found:
//                           run_test_pass starts it afresh and fills it in as
//                           it goes, without changing what it prints or when.
//   start_pass_log(path, port)  kesta --log: the log opened before the first
//                           pass; 0, or -1 after saying why on standard error
//                           (nothing said when a stop ended the open's wait).
//   run_logged_pass(name, &choice, number)
//                           run_test_pass, then its record appended to the
//                           log once the port is released; a record that
//                           cannot be written is reported on standard error
//                           and the passes go on.
//   end_pass_log()          closes the log; 1 when a record was lost, else 0.
#ifndef KESTA_CONSOLE_H
#define KESTA_CONSOLE_H

#include "record.h"

constexpr int pass_done = 0;
constexpr int pass_not_opened = -1;
constexpr int pass_cut_short = 1;

int run_kesta(int argc, char *argv[]);
int run_test_pass(const char *port_name, int *choice);
bool cut_short();
void run_port_checks();
void check_pattern(int value);
void say(const char *format, ...);
void say_failure(const char *format, ...);
int read_key();
pass_facts &current_pass();

int start_pass_log(const char *path, const char *port_name);
int run_logged_pass(const char *port_name, int *choice, int number);
int end_pass_log();

#endif
