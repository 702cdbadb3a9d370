#include "device_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

int device_watch_start(const char *path)
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    if (inotify_add_watch(fd, path, IN_OPEN | IN_CLOSE) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<int> device_watch_read(int fd)
{
    alignas(inotify_event) char buffer[4096];
    std::vector<int> events;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return events;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN)
                events.push_back(+1);
            if (event->mask & IN_CLOSE)
                events.push_back(-1);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
