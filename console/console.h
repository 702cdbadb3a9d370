// The test console: the passes the operator runs and the checks inside them.
//
//   run_kesta(argc, argv)   the whole program: usage, passes while the
//                           operator answers y, Y or ENTER; the exit status
//                           (1 for usage or a port that cannot be opened,
//                           0 when the operator quits). A first argument of
//                           exactly --list, --help or --version answers on
//                           standard output instead and gives 0.
//   run_test_pass(name, &choice)
//                           one pass on the named port; 0 with the operator's
//                           answer in choice, -1 when the port did not open.
//   run_port_checks()       directions, the three patterns, analogue channel 0.
//   check_pattern(value)    writes one pattern to ports B and C, reads both back.
//   say(format, ...)        printf to standard output, flushed at once: the
//                           operator sees every line before kesta waits.
#ifndef KESTA_CONSOLE_H
#define KESTA_CONSOLE_H

int run_kesta(int argc, char *argv[]);
int run_test_pass(const char *port_name, int *choice);
void run_port_checks();
void check_pattern(int value);
void say(const char *format, ...);

#endif
