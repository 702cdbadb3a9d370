// Waiting for a device on Linux: inotify on the directory the name is in,
// and on the directories each link on the way leads to, so that a node
// udev makes, a by-id link it adds, or a directory that appears on the way
// wakes the wait. A directory that is not there yet is watched through the
// nearest one above it that is.
#include "device_link.h"
#include "port_wait.h"
#include "stop.h"

#include <cerrno>
#include <climits>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;
constexpr int max_links = 8;
constexpr uint32_t watched = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::string parent_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Watches the directory, or the nearest existing one above it.
void watch_directory(int fd, std::string dir)
{
    for (;;) {
        if (inotify_add_watch(fd, dir.c_str(), watched | IN_ONLYDIR) >= 0 || dir == "/" ||
            dir == ".")
            return;
        dir = parent_of(dir);
    }
}

// The directories the name and the links it leads through live in.
void watch_the_way(int fd, const char *name)
{
    std::string path = name;
    for (int hop = 0; hop < max_links; ++hop) {
        watch_directory(fd, parent_of(path));
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : parent_of(path) + "/" + target;
    }
}

int poll_timeout(steady::time_point deadline)
{
    if (deadline == steady::time_point::max())
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

} // namespace

bool device_missing(const char *name)
{
    struct stat st {};
    return stat(name, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int wait_for_device(const char *name, steady::time_point deadline)
{
    for (;;) {
        if (stop_cuts_waits())
            return port_wait_stopped;
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return device_missing(name) ? port_wait_timed_out : 0;
        watch_the_way(fd, name);
        // Looked for again with the watches in place: nothing that appears
        // from here on goes unseen.
        if (!device_missing(name)) {
            close(fd);
            return 0;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_descriptor(), POLLIN, 0}};
        int r = 0;
        do
            r = poll(p, p[1].fd >= 0 ? 2 : 1, poll_timeout(deadline));
        while (r < 0 && errno == EINTR && !stop_cuts_waits());
        const int error = errno;
        close(fd);
        if (stop_cuts_waits())
            return port_wait_stopped;
        if (r == 0 || (r < 0 && error != EINTR))
            return device_missing(name) ? port_wait_timed_out : 0;
        // Something changed on the way: the watches are made afresh, as a
        // new directory or a new link may lead elsewhere now.
    }
}
