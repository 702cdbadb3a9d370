#include "log_file.h"

#include "failure.h"
#include "log_backend.h"
#include "log_wait.h"
#include "write_all.h"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// Non-blocking, so a FIFO without a reader fails at once (ENXIO) instead of
// blocking, and a full pipe says so instead of holding kesta.
int open_for_records(const char *path, int access)
{
    return open(path, access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
}

bool is_fifo(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

int take_lock(int fd, steady::time_point deadline, std::string *why)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return failed_code(why, static_cast<unsigned long>(errno));
        const int paused =
            pause_before_retry(deadline, why, "another program held its lock for", "its lock");
        if (paused != 0)
            return paused;
    }
}

// A reader of a pipe log that went is a failed write: SIGPIPE, which is the
// operator's stop when it comes from standard output, is held back while
// the log is written. The signal goes to the thread that wrote, so it is
// blocked in this thread alone and one it raised is taken back: another
// socket's thread whose console went still gets its stop.
int write_without_sigpipe(int fd, std::string_view bytes, std::size_t *done)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool already = sigismember(&pending, SIGPIPE) == 1;
    const int result = write_all(fd, bytes, done);
    if (result == -EPIPE && !already) {
        sigpending(&pending);
        int taken = 0;
        if (sigismember(&pending, SIGPIPE) == 1)
            sigwait(&pipe_only, &taken); // pending: returns at once
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

// written gets how many bytes went out, whatever happened.
int write_line(int fd, std::string_view bytes, steady::time_point deadline, std::size_t *written,
               std::string *why)
{
    *written = 0;
    for (;;) {
        std::size_t done = 0;
        const int result = write_without_sigpipe(fd, bytes, &done);
        bytes.remove_prefix(done);
        *written += done;
        if (result == 0)
            return 0;
        if (result != -EAGAIN && result != -EWOULDBLOCK)
            return failed_code(why, static_cast<unsigned long>(-result));
        const int paused =
            pause_before_retry(deadline, why, "its reader took nothing more for", "its reader");
        if (paused != 0)
            return paused;
    }
}

// A crash or a full disk can leave the last line without its line feed, or
// end the file in NULs.
bool ends_torn(int fd, off_t size)
{
    char last = '\n';
    return size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Devices and pipes cannot be synced and need not be.
bool sync_failed(int fd)
{
    return fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS;
}

} // namespace

// Opening the port's own device as the log would already touch the port.
bool log_is_the_port(const char *path, const char *port)
{
    struct stat log {};
    struct stat device {};
    if (port == nullptr || stat(path, &log) != 0 || stat(port, &device) != 0)
        return false;
    if (S_ISCHR(log.st_mode) && S_ISCHR(device.st_mode))
        return log.st_rdev == device.st_rdev;
    return log.st_dev == device.st_dev && log.st_ino == device.st_ino;
}

int log_try_open(const char *path, bool first, log_handle *h, std::string *why)
{
    for (;;) {
        // A record's open reads as well, to see how the file ends; a log
        // kesta may only write is appended to as it is.
        int fd = open_for_records(path, first ? O_WRONLY : O_RDWR);
        if (!first && fd < 0 && errno == EACCES)
            fd = open_for_records(path, O_WRONLY);
        if (fd >= 0) {
            *h = fd;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (first && errno == ENXIO && is_fifo(path))
            return log_not_yet;
        return failed_code(why, static_cast<unsigned long>(errno));
    }
}

int log_kind_of(log_handle h, log_kind *kind, std::string *why)
{
    const int fd = static_cast<int>(h);
    struct stat st {};
    if (isatty(fd)) {
        *kind = log_kind::terminal;
        return 0;
    }
    if (fstat(fd, &st) != 0)
        return failed_code(why, static_cast<unsigned long>(errno));
    *kind = S_ISREG(st.st_mode) ? log_kind::file : log_kind::stream;
    return 0;
}

int log_append(log_handle h, bool *stream_torn, const std::string &line,
               steady::time_point deadline, std::string *why)
{
    const int fd = static_cast<int>(h);
    const int locked = take_lock(fd, deadline, why);
    if (locked != 0)
        return locked;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A pipe's part of a line cannot be taken back: the next record ends it.
    const bool torn = regular ? ends_torn(fd, st.st_size) : *stream_torn;
    std::size_t written = 0;
    int result = write_line(fd, torn ? "\n" + line : line, deadline, &written, why);
    if (result == 0 && sync_failed(fd))
        result = failed_code(why, static_cast<unsigned long>(errno));
    if (result != 0 && regular && ftruncate(fd, st.st_size) == 0)
        fsync(fd);
    if (!regular)
        *stream_torn = result != 0 && (torn || written > 0);
    flock(fd, LOCK_UN);
    return result;
}

void log_close(log_handle h)
{
    close(static_cast<int>(h));
}

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

long process_id()
{
    return static_cast<long>(getpid());
}
