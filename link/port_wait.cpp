/*
 * Waits for a missing port by one of two routes: a network name is tried in a loop here, a device
 * goes to the platform's wait_for_device. wait_for_port looks once before it announces the wait,
 * then fixes one deadline for the whole of it. Both loops here look first and sleep afterwards, so
 * a port that is there wins over a passed deadline.
 */
#include "port_wait.h"
#include "link_backends.h"
#include "stop.h"

#include <algorithm>

namespace {

using steady = std::chrono::steady_clock;
constexpr auto network_retry = std::chrono::milliseconds(500);

int wait_for_listener(const port_address &port, steady::time_point deadline)
{
    for (;;) {
        if (stop_cuts_waits())
            return port_wait_stopped;
        // A name that can never work (malformed, an unknown host) is left to
        // the open, which says why.
        if (net_port_listening(port) != 0)
            return 0;
        // A stop during the attempt is reported as a stop, even if the deadline passed too.
        if (stop_cuts_waits())
            return port_wait_stopped;
        if (steady::now() >= deadline)
            return port_wait_timed_out;
        // With 200 ms left the sleep is 200 ms, not 500, so a last attempt falls at the deadline.
        if (stop_wait_until(std::min(deadline, steady::now() + network_retry)) != 0)
            return port_wait_stopped;
    }
}

} // namespace

int wait_for_port(const port_address &port, int limit_s,
                  const std::function<void(const char *name)> &waiting)
{
    const char *name = port.typed.c_str();
    const bool network = is_network(port);
    if (network ? net_port_listening(port) != 0 : !device_missing(name))
        return 0;
    waiting(name);
    const auto deadline =
        limit_s > 0 ? steady::now() + std::chrono::seconds(limit_s) : steady::time_point::max();
    return network ? wait_for_listener(port, deadline) : wait_for_device(name, deadline);
}

int look_for_device(const char *name, steady::time_point deadline,
                    std::chrono::milliseconds interval)
{
    for (;;) {
        if (!device_missing(name))
            return 0;
        if (steady::now() >= deadline)
            return port_wait_timed_out;
        if (stop_wait_until(std::min(deadline, steady::now() + interval)) != 0)
            return port_wait_stopped;
    }
}
