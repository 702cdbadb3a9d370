// The wire trace on standard error: one line per event,
//
//     1234.5 ms  command  !B=170;      write PORTB
//
// a time stamp in milliseconds since the simulator started, a kind, and the
// text. Bytes are shown as printable() shows them. With several modules each
// line of one carries its socket's mark after the time stamp:
//
//     1234.5 ms  [2] command  !B=170;      write PORTB
//
// A tracer is a small value: every part of a module keeps its own copy, and
// all copies share the one time zero.
#ifndef KESTA_SIM_TRACE_H
#define KESTA_SIM_TRACE_H

#include "printable.h"

#include <chrono>
#include <string>
#include <string_view>

struct termios;

struct tracer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool quiet = false;
    std::string mark; // "" for a lone module, "[2] " for socket 2
};

// Time zero now; no trace at all when quiet.
tracer trace_start(bool quiet);
// The same clock, its lines marked with the socket.
tracer trace_socket(const tracer &all, int socket);
void trace(const tracer &out, std::string_view kind, std::string_view text);
// bytes printed in a column of their own, then a note
void trace_bytes(const tracer &out, std::string_view kind, std::string_view bytes,
                 std::string_view note);

// The line setting in stty's words: "115200 8N1 -crtscts -ixon ...".
std::string describe_line(const termios &t);

#endif
