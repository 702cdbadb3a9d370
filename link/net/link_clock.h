// The clock every network wait of the link reads: the steady clock
// (link_clock.cpp). The receive path's tests and fuzz target link a clock
// their input drives in its place, so that time is part of what they try.
#ifndef KESTA_LINK_CLOCK_H
#define KESTA_LINK_CLOCK_H

#include <chrono>

std::chrono::steady_clock::time_point link_now();

#endif
