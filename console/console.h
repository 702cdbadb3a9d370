// The test console: the passes the operator runs and the checks inside them.
// What it says and reads, and its exit status, are console_io.h's.
//
//   run_kesta(argc, argv)   the whole program: usage, passes while the
//                           operator answers y, Y or ENTER; the exit status
//                           (1 for usage or a port that cannot be opened,
//                           0 when the operator quits, 1 when standard output
//                           could not be written, the stop's status when a
//                           stop was asked). A first argument of exactly
//                           --list, --help or --version answers on standard
//                           output instead and gives 0. The command line is
//                           read by parse_options (options.h).
//   run_test_pass(name, &choice)
//                           one pass on the named port: pass_done with the
//                           operator's answer in choice, pass_not_opened when
//                           the port did not open, pass_interrupted when
//                           the pass was halted (pass_halted(): a stop was
//                           asked, or standard output failed). A halted pass
//                           sends no further check, switches the LED off if
//                           it had lit it and releases the device.
//   run_port_checks()       directions, the three patterns, analogue channel 0.
//   check_pattern(value)    writes one pattern to ports B and C, reads both back.
//   keep_failure(text)      the one way a failure reaches the pass's record,
//                           whether the console shows it or not.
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

#include "console_io.h"
#include "record.h"

#include <string_view>

constexpr int pass_done = 0;
constexpr int pass_not_opened = -1;
constexpr int pass_interrupted = 1;

int run_kesta(int argc, char *argv[]);
int run_test_pass(const char *port_name, int *choice);
void run_port_checks();
void check_pattern(int value);
void keep_failure(std::string_view text);
pass_facts &current_pass();

int start_pass_log(const char *path, const char *port_name);
int run_logged_pass(const char *port_name, int *choice, int number);
int end_pass_log();

#endif
