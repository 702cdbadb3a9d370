/*
 * Paces the log's retry loops, which try first and come here only when refused, so even a passed
 * deadline allows one try.
 */
#include "log_wait.h"

#include "log_file.h"
#include "stop.h"

#include <algorithm>

int pause_before_retry(std::chrono::steady_clock::time_point deadline, std::string *why,
                       const char *too_long, const char *waited_for)
{
    constexpr auto retry_every = std::chrono::milliseconds(10);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
        *why = std::string(too_long) + " " + std::to_string(log_wait.count()) + " s";
        return log_waited_out;
    }
    // With 4 ms left the pause is 4 ms, not 10.
    if (stop_wait_until(std::min(now + retry_every, deadline)) != 0) {
        *why = std::string("a stop ended the wait for ") + waited_for;
        return log_waited_out;
    }
    return 0;
}
