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
//   read_key()              one character from standard input as getchar
//                           gives it; a stop ends the wait with EOF.
#ifndef KESTA_CONSOLE_H
#define KESTA_CONSOLE_H

constexpr int pass_done = 0;
constexpr int pass_not_opened = -1;
constexpr int pass_cut_short = 1;

int run_kesta(int argc, char *argv[]);
int run_test_pass(const char *port_name, int *choice);
bool cut_short();
void run_port_checks();
void check_pattern(int value);
void say(const char *format, ...);
int read_key();

#endif
