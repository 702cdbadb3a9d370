// The wire trace on standard error: one line per event,
//
//     1234.5 ms  command  !B=170;      write PORTB
//
// a time stamp in milliseconds since the simulator started, a kind, and the
// text. Bytes are shown as printable() shows them.
#ifndef KESTA_SIM_TRACE_H
#define KESTA_SIM_TRACE_H

#include "printable.h"

#include <string>
#include <string_view>

struct termios;

void trace_start(); // time zero
void trace_quiet(bool quiet);
double trace_elapsed_ms();
void trace(std::string_view kind, std::string_view text);
// bytes printed in a column of their own, then a note
void trace_bytes(std::string_view kind, std::string_view bytes, std::string_view note);

// The line setting in stty's words: "115200 8N1 -crtscts -ixon ...".
std::string describe_line(const termios &t);

#endif
