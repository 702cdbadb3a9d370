// The operator's console: where kesta's text goes, the keys it reads from
// standard input, and the exit status once all is written. The output layer
// only prints: what a pass keeps of its text is the pass's (console.h).
//
//   output                  one console's text: its file (standard output
//                           unless set), and a line prefix. Without a prefix
//                           the text goes out as it is, flushed at once: the
//                           operator sees every line before kesta waits.
//                           With one ("[2] ") each line goes out whole, the
//                           prefix first, in one write: outputs that share a
//                           file from several threads never mix within a
//                           line; a line not yet ended waits for its end or
//                           for end_output. With a sink the ended lines,
//                           prefixed, go to it instead of the file (a
//                           station at a terminal keeps a pass's text to
//                           print it whole).
//   say(out, format, ...)   printf to out. The first write that fails is
//                           reported on standard error ("kesta: write error:
//                           REASON"). Outputs that share a file (a
//                           station's sockets) share told as well: the
//                           first of them to meet the failure says it, the
//                           others halt without a word.
//   end_output(out)         writes a line still waiting, ended with a line
//                           feed so no other output's text joins it.
//   halted(out)             true once a stop was asked or out could not be
//                           written: the pass goes no further. Not
//                           stop_cuts_waits(), which ends the link's and the
//                           tones' waits and lifts for the LED's last
//                           exchange.
//   read_key()              one character from standard input as getchar
//                           gives it; a stop ends the wait with EOF.
//   read_line(&line)        one line from standard input, read a character
//                           at a time (read_key), without its end: LF, or CR
//                           LF as one. Bytes past the first 1024 are read
//                           and dropped. false at the end of input (or a
//                           stop) before any character came.
//   finish(out, status)     the exit status once everything has been
//                           written: status, or 1 when out could not be
//                           written, or the stop's status after a stop (with
//                           a line feed, so the shell's prompt starts on a
//                           line of its own).
#ifndef KESTA_CONSOLE_IO_H
#define KESTA_CONSOLE_IO_H

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

struct output {
    std::FILE *file = stdout;
    std::string prefix; // "": the text as it is
    std::string held;   // with a prefix: the line not yet ended
    bool failed = false;
    std::atomic<bool> *told = nullptr;             // shared with the outputs of the same file
    std::function<void(const std::string &)> sink; // unset: the file
};

void say(output &out, const char *format, ...);
void end_output(output &out);
bool halted(const output &out);
int read_key();
bool read_line(std::string *line);
int finish(output &out, int status);

#endif
