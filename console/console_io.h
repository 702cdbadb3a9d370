// The operator's console: what kesta says on standard output, the keys it
// reads from standard input, and the exit status once all is written.
//
//   say(format, ...)        printf to standard output, flushed at once: the
//                           operator sees every line before kesta waits. The
//                           first write that fails is reported on standard
//                           error ("kesta: write error: REASON").
//   say_failure(format, ...) says a failure message and keeps its text
//                           (without the line feeds around it) among the
//                           pass's failures, through keep_failure.
//   read_key()              one character from standard input as getchar
//                           gives it; a stop ends the wait with EOF.
//   read_line(&line)        one line from standard input, read a character
//                           at a time (read_key), without its end: LF, or CR
//                           LF as one. Bytes past the first 1024 are read
//                           and dropped. false at the end of input (or a
//                           stop) before any character came.
//   pass_halted()           true once a stop was asked or standard output
//                           could not be written: the pass goes no further.
//                           Not stop_cuts_waits(), which ends the link's and
//                           the tones' waits and lifts for the LED's last
//                           exchange.
//   finish(status)          the exit status once everything has been
//                           written: status, or 1 when standard output could
//                           not be written, or the stop's status after a
//                           stop (with a line feed, so the shell's prompt
//                           starts on a line of its own).
#ifndef KESTA_CONSOLE_IO_H
#define KESTA_CONSOLE_IO_H

#include <string>

void say(const char *format, ...);
void say_failure(const char *format, ...);
int read_key();
bool read_line(std::string *line);
bool pass_halted();
int finish(int status);

#endif
