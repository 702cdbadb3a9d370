#include "wait_ready.h"

#include "stop.h"

#include <cerrno>

#include <poll.h>

int wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (stop_cuts_waits())
            return 0;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() < 0)
            left = std::chrono::milliseconds(0);
        pollfd p[2] = {{fd, events, 0}, {stop_descriptor(), POLLIN, 0}};
        const int r = poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (p[0].revents & events)
            return 1;
        if (p[0].revents != 0)
            return -1; // POLLHUP, POLLERR or POLLNVAL without the wanted readiness
        if (r == 0)
            return 0;
        // Only the stop pipe woke: the loop's first test ends the wait.
    }
}
