#include "device_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One inotify instance for every device. Its events are sorted into each
// device's queue by whoever reads them, under the lock: the watch's own
// thread as they come, or a module that wants the latest at once. A module
// is woken by a byte on its own pipe whenever its queue grows.
struct watched {
    int wake_in = -1;  // written when events come
    int wake_out = -1; // the module polls this
    // cppcheck-suppress unusedStructMember ; reached through the map
    std::vector<int> events;
};

struct device_watch {
    int fd = -1;
    int stop_in = -1;
    int stop_out = -1;
    std::mutex lock;
    std::map<int, watched> devices; // by inotify's watch descriptor
    std::map<int, int> by_wake;     // wake_out -> watch descriptor
    std::thread reader;
};

namespace {

// Reads every event queued now into the devices' queues and wakes the
// devices that got some. The lock is held.
void sort_events(device_watch &w)
{
    alignas(inotify_event) char buffer[4096];
    std::vector<int> woken;
    for (;;) {
        ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            auto found = w.devices.find(event->wd);
            if (found == w.devices.end() || !(event->mask & (IN_OPEN | IN_CLOSE)))
                continue;
            if (event->mask & IN_OPEN)
                found->second.events.push_back(+1);
            if (event->mask & IN_CLOSE)
                found->second.events.push_back(-1);
            woken.push_back(found->first);
        }
    }
    std::sort(woken.begin(), woken.end());
    woken.erase(std::unique(woken.begin(), woken.end()), woken.end());
    for (int wd : woken) {
        const char one = 1;
        ssize_t ignored = write(w.devices[wd].wake_in, &one, 1); // full: awake already
        (void)ignored;
    }
}

void read_events(device_watch *w)
{
    for (;;) {
        pollfd fds[2] = {{w->fd, POLLIN, 0}, {w->stop_out, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            return;
        const std::lock_guard<std::mutex> hold(w->lock);
        sort_events(*w);
    }
}

int make_pipe(int fds[2])
{
    if (pipe(fds) < 0)
        return -1;
    for (int i = 0; i < 2; ++i) {
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        fcntl(fds[i], F_SETFL, O_NONBLOCK);
    }
    return 0;
}

} // namespace

device_watch *device_watch_open()
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int stop[2];
    if (make_pipe(stop) < 0) {
        close(fd);
        return nullptr;
    }
    auto *w = new device_watch;
    w->fd = fd;
    w->stop_out = stop[0];
    w->stop_in = stop[1];
    w->reader = std::thread(read_events, w);
    return w;
}

int device_watch_add(device_watch *w, const char *path)
{
    if (w == nullptr)
        return -1;
    const std::lock_guard<std::mutex> hold(w->lock);
    const int wd = inotify_add_watch(w->fd, path, IN_OPEN | IN_CLOSE);
    int wake[2];
    if (wd < 0 || make_pipe(wake) < 0)
        return -1;
    watched &d = w->devices[wd];
    d.wake_out = wake[0];
    d.wake_in = wake[1];
    w->by_wake[wake[0]] = wd;
    return wake[0];
}

std::vector<int> device_watch_read(device_watch *w, int fd)
{
    if (w == nullptr)
        return {};
    const std::lock_guard<std::mutex> hold(w->lock);
    sort_events(*w);
    auto found = w->by_wake.find(fd);
    if (found == w->by_wake.end())
        return {};
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    std::vector<int> events;
    events.swap(w->devices[found->second].events);
    return events;
}

void device_watch_close(device_watch *w)
{
    if (w == nullptr)
        return;
    const char one = 1;
    ssize_t ignored = write(w->stop_in, &one, 1);
    (void)ignored;
    w->reader.join();
    for (const auto &[wd, d] : w->devices) {
        close(d.wake_in);
        close(d.wake_out);
    }
    close(w->stop_in);
    close(w->stop_out);
    close(w->fd);
    delete w;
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
    // Each module's thread reads directory streams of its own, and glibc's
    // readdir is safe on distinct streams.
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
