/*
 * Reads a monotonic clock, so changing the system time moves no deadline.
 */
#include "link_clock.h"

std::chrono::steady_clock::time_point link_now()
{
    return std::chrono::steady_clock::now();
}
