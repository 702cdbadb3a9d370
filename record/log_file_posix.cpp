#include "log_file.h"

#include "failure.h"
#include "log_wait.h"
#include "write_all.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

std::string log_path;     // "" while no log is open
int kept_handle = -1;     // a pipe, FIFO or device; a regular file is opened by name
bool stream_torn = false; // the kept handle's last record went out only in part
std::string last_error;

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

// Opening the port's own device as the log would already touch the port.
bool is_the_port(const char *path, const char *port)
{
    struct stat log {};
    struct stat device {};
    if (port == nullptr || stat(path, &log) != 0 || stat(port, &device) != 0)
        return false;
    if (S_ISCHR(log.st_mode) && S_ISCHR(device.st_mode))
        return log.st_rdev == device.st_rdev;
    return log.st_dev == device.st_dev && log.st_ino == device.st_ino;
}

// The log opened for writing; a FIFO no program reads yet is tried again
// until one does. The descriptor, or -1 with the reason kept.
int open_when_read(const char *path)
{
    const auto deadline = steady::now() + log_wait;
    for (;;) {
        const int fd = open_for_records(path, O_WRONLY);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != ENXIO || !is_fifo(path))
            return failed_code(last_error, errno);
        if (pause_before_retry(deadline, last_error, "no program read it within", "its reader"))
            return -1;
    }
}

int take_lock(int fd, steady::time_point deadline)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return failed_code(last_error, errno);
        if (pause_before_retry(deadline, last_error, "another program held its lock for",
                               "its lock"))
            return -1;
    }
}

// A reader of a pipe log that went is a failed write: SIGPIPE, which is the
// operator's stop when it comes from standard output, is ignored while the
// log is written.
int write_without_sigpipe(int fd, std::string_view bytes, std::size_t *done)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    sigaction(SIGPIPE, &ignore, &before);
    const int error = write_all(fd, bytes, done);
    sigaction(SIGPIPE, &before, nullptr);
    return error;
}

// written gets how many bytes went out, whatever happened.
int write_line(int fd, std::string_view bytes, steady::time_point deadline, std::size_t *written)
{
    *written = 0;
    for (;;) {
        std::size_t done = 0;
        const int error = write_without_sigpipe(fd, bytes, &done);
        bytes.remove_prefix(done);
        *written += done;
        if (error == 0)
            return 0;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return failed_code(last_error, error);
        if (pause_before_retry(deadline, last_error, "its reader took nothing more for",
                               "its reader"))
            return -1;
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

int append_to(int fd, const std::string &line)
{
    const auto deadline = steady::now() + log_wait;
    if (take_lock(fd, deadline) != 0)
        return -1;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A pipe's part of a line cannot be taken back: the next record ends it.
    const bool torn = regular ? ends_torn(fd, st.st_size) : stream_torn;
    std::size_t written = 0;
    int result = write_line(fd, torn ? "\n" + line : line, deadline, &written);
    if (result == 0 && sync_failed(fd))
        result = failed_code(last_error, errno);
    if (result != 0 && regular && ftruncate(fd, st.st_size) == 0)
        fsync(fd);
    if (!regular)
        stream_torn = result != 0 && (torn || written > 0);
    flock(fd, LOCK_UN);
    return result;
}

} // namespace

int open_log(const char *path, const char *port)
{
    close_log();
    if (is_the_port(path, port))
        return failed(last_error, "it is the port being tested");
    const int fd = open_when_read(path);
    if (fd < 0)
        return -1;
    if (isatty(fd)) {
        close(fd);
        return failed(last_error, "it is a terminal");
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return failed_code(last_error, error);
    }
    if (S_ISREG(st.st_mode))
        close(fd);
    else
        kept_handle = fd;
    log_path = path;
    return 0;
}

int append_line(const std::string &line)
{
    if (log_path.empty())
        return failed_code(last_error, EBADF);
    int fd = kept_handle;
    if (fd < 0) {
        // Read as well as written, to see how the file ends; a log kesta may
        // only write is appended to as it is.
        fd = open_for_records(log_path.c_str(), O_RDWR);
        if (fd < 0 && errno == EACCES)
            fd = open_for_records(log_path.c_str(), O_WRONLY);
        if (fd < 0)
            return failed_code(last_error, errno);
    }
    const int result = append_to(fd, line);
    if (fd != kept_handle)
        close(fd);
    return result;
}

void close_log()
{
    if (kept_handle >= 0)
        close(kept_handle);
    kept_handle = -1;
    stream_torn = false;
    log_path.clear();
}

const char *log_error()
{
    return last_error.c_str();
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

std::string device_path(const char *port)
{
    char *resolved = realpath(port, nullptr);
    if (resolved == nullptr)
        return port;
    std::string path = resolved;
    std::free(resolved);
    return path;
}
