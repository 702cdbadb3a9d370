// Waiting for a device where there is no file watch: it is looked for
// every 250 ms, and a stop ends the wait at once.
#include "device_link.h"

#include <cerrno>

#include <sys/stat.h>

bool device_missing(const char *name)
{
    struct stat st {};
    return stat(name, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int wait_for_device(const char *name, std::chrono::steady_clock::time_point deadline)
{
    return look_for_device(name, deadline, std::chrono::milliseconds(250));
}
