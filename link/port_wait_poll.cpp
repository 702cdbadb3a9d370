// Waiting for a device where there is no file watch: it is looked for
// every 250 ms, and a stop ends the wait at once.
#include "port_wait.h"
#include "stop.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

bool device_missing(const char *name)
{
    struct stat st {};
    return stat(name, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int wait_for_device(const char *name, std::chrono::steady_clock::time_point deadline)
{
    using steady = std::chrono::steady_clock;
    for (;;) {
        if (!device_missing(name))
            return 0;
        if (steady::now() >= deadline)
            return port_wait_timed_out;
        if (stop_wait_until(std::min(deadline, steady::now() + std::chrono::milliseconds(250))) !=
            0)
            return port_wait_stopped;
    }
}
