/*
 * Paces the retries at the log and keeps a per-thread flag that, once a wait fails, stays set
 * until log_wait_reset.
 */
#include "log_wait.h"

#include "log_file.h"
#include "stop.h"

#include <algorithm>

namespace {

// Each thread's own: a socket's record asks whether its own wait ran out.
thread_local bool wait_ended = false;

} // namespace

void log_wait_reset()
{
    wait_ended = false;
}

bool log_wait_ended()
{
    return wait_ended;
}

int pause_before_retry(std::chrono::steady_clock::time_point deadline, std::string *why,
                       const char *too_long, const char *waited_for)
{
    constexpr auto retry_every = std::chrono::milliseconds(10);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
        wait_ended = true;
        *why = std::string(too_long) + " " + std::to_string(log_wait.count()) + " s";
        return -1;
    }
    // With 3 ms left the wait is set for 3 ms, not 10; the caller's next failed try then finds the
    // deadline reached and gives up.
    if (stop_wait_until(std::min(now + retry_every, deadline)) != 0) {
        wait_ended = true;
        *why = std::string("a stop ended the wait for ") + waited_for;
        return -1;
    }
    return 0;
}
