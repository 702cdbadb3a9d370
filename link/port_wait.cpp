/*
 * Looks for the port once and, if it is absent, announces the wait before handing it to the
 * backend.
 */
#include "port_wait.h"
#include "link_backends.h"

int wait_for_port(const port_address &port, int limit_s,
                  const std::function<void(const char *name)> &waiting)
{
    const link_backend &backend = link_backend_of(port.kind);
    if (backend.there(port))
        return 0;
    waiting(port.typed.c_str());
    // Zero or less gives time_point::max(); adding to that would overflow.
    const auto deadline = limit_s > 0
                              ? std::chrono::steady_clock::now() + std::chrono::seconds(limit_s)
                              : std::chrono::steady_clock::time_point::max();
    return backend.wait(port, deadline);
}
