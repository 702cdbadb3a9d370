// The program: its command line, the passes the operator asks for, the exit
// status. What it says and reads, and its exit status, are console_io.h's.
//
//   run_kesta(argc, argv)   the whole program: usage, passes while the
//                           operator answers y, Y or ENTER; the exit status
//                           (1 for usage or a port that cannot be opened,
//                           0 when the operator quits, 1 when standard output
//                           could not be written, the stop's status when a
//                           stop was asked; with verdicts, verdict.h's
//                           verdict_status, a record or file not written
//                           giving 1 all the same). A first argument of exactly
//                           --list, --help or --version answers on standard
//                           output instead and gives 0. The command line is
//                           read by parse_options (options.h). The kernel's
//                           console is refused unless --force-console is
//                           given, before the log is opened or a byte goes
//                           out. KESTA_SYSTEM_ROOT, when set, is the
//                           directory the system's tree hangs from for
//                           --list and that refusal (port_list.h's root):
//                           the tests' fake trees. --db-init and --forward
//                           run db_commands.h's commands; --parallel and
//                           --batch a station (station.h).
#ifndef KESTA_DRIVER_H
#define KESTA_DRIVER_H

int run_kesta(int argc, char *argv[]);

#endif
