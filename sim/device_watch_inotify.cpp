#include "device_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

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

namespace {

bool all_digits(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Descriptors of one process that name the device. Only the links are read,
// never what they point to: a hung network file elsewhere cannot stall us.
int holders_in(const std::string &fd_dir, const char *path)
{
    DIR *dir = opendir(fd_dir.c_str());
    if (dir == nullptr)
        return 0; // gone, or another user's: not ours to see
    int count = 0;
    const std::size_t length = std::strlen(path);
    char target[4096];
    // The simulator reads directories from one thread only.
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(dir)) {
        if (!all_digits(entry->d_name))
            continue;
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target);
        if (n == static_cast<ssize_t>(length) && std::memcmp(target, path, length) == 0)
            ++count;
    }
    closedir(dir);
    return count;
}

} // namespace

int device_watch_holders(const char *path, int enough)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    std::vector<long> pids;
    const long self = getpid();
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(proc)) {
        if (!all_digits(entry->d_name))
            continue;
        const long pid = std::strtol(entry->d_name, nullptr, 10);
        if (pid != self)
            pids.push_back(pid);
    }
    closedir(proc);
    // A program that holds the device most likely started after the
    // simulator made it. Process ids are handed out in turn, wrapping at the
    // top, so those come first: the ids after ours, then those before it.
    std::sort(pids.begin(), pids.end(),
              [self](long a, long b) { return (a > self) != (b > self) ? a > self : a < b; });
    int count = 0;
    for (long pid : pids) {
        count += holders_in("/proc/" + std::to_string(pid) + "/fd", path);
        if (count >= enough)
            break;
    }
    return count;
}
