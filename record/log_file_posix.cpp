#include "log_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int log_handle = -1;
std::string last_error;

int failed(int error)
{
    last_error = std::strerror(error);
    return -1;
}

int write_whole(int fd, const std::string &line)
{
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Devices and pipes cannot be synced and need not be.
bool sync_failed(int fd)
{
    return fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS;
}

} // namespace

int open_log(const char *path)
{
    close_log();
    log_handle = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (log_handle < 0)
        return failed(errno);
    return 0;
}

int append_line(const std::string &line)
{
    if (log_handle < 0)
        return failed(EBADF);
    while (flock(log_handle, LOCK_EX) != 0) {
        if (errno != EINTR)
            return failed(errno);
    }
    struct stat st{};
    const bool regular = fstat(log_handle, &st) == 0 && S_ISREG(st.st_mode);
    int error = write_whole(log_handle, line);
    if (error == 0 && sync_failed(log_handle))
        error = errno;
    if (error != 0 && regular && ftruncate(log_handle, st.st_size) == 0)
        fsync(log_handle);
    flock(log_handle, LOCK_UN);
    return error == 0 ? 0 : failed(error);
}

void close_log()
{
    if (log_handle < 0)
        return;
    close(log_handle);
    log_handle = -1;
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
