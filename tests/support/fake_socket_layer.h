// A stand-in for the link's socket layer and clock (socket_layer.h,
// link_clock.h): the server's bytes arrive at the moments a test or the
// fuzzer chooses, on a clock that moves only when the link waits or reads.
// Every byte read costs 2 microseconds, so a flood that is always there takes
// time as it does on a real machine. What kesta sends is counted and
// dropped.
//
//   reset()               no bytes due, the clock at its start
//   arrive(after_ms, bytes)  bytes that arrive after_ms after the last ones
//   flood(pattern)        once the bytes due are taken, pattern again and
//                         again without end, always there
//   slow_lookup(time)     name lookups take time, really, on a thread of
//                         their own as the link asks
//   now()                 the fake clock (link_now() gives the same)
//   last_taken_arrival()  when the last byte the link took arrived
#ifndef KESTA_FAKE_SOCKET_LAYER_H
#define KESTA_FAKE_SOCKET_LAYER_H

#include <chrono>
#include <string>

namespace fake_socket {

using time_point = std::chrono::steady_clock::time_point;

void reset();
void arrive(int after_ms, const std::string &bytes);
void flood(const std::string &pattern);
void slow_lookup(std::chrono::milliseconds time);
time_point now();
time_point last_taken_arrival();

} // namespace fake_socket

#endif
