#include "port_wait.h"
#include "link_backends.h"
#include "net_name.h"
#include "stop.h"

#include <algorithm>

namespace {

using steady = std::chrono::steady_clock;
constexpr auto network_retry = std::chrono::milliseconds(500);

int wait_for_listener(const char *name, steady::time_point deadline)
{
    for (;;) {
        if (stop_cuts_waits())
            return port_wait_stopped;
        // A name that can never work (malformed, an unknown host) is left to
        // the open, which says why.
        if (net_port_listening(name) != 0)
            return 0;
        if (stop_cuts_waits())
            return port_wait_stopped;
        if (steady::now() >= deadline)
            return port_wait_timed_out;
        if (stop_wait_until(std::min(deadline, steady::now() + network_retry)) != 0)
            return port_wait_stopped;
    }
}

} // namespace

int wait_for_port(const char *name, int limit_s, void (*waiting)(const char *name))
{
    const bool network = net_name_kind(name) != net_none;
    if (network ? net_port_listening(name) != 0 : !device_missing(name))
        return 0;
    waiting(name);
    const auto deadline =
        limit_s > 0 ? steady::now() + std::chrono::seconds(limit_s) : steady::time_point::max();
    return network ? wait_for_listener(name, deadline) : wait_for_device(name, deadline);
}
