/*
 * Repeats write() after a partial write, starting from the first byte not yet written.
 */
#include "write_all.h"

#include <cerrno>

#include <unistd.h>

int write_all(int fd, std::string_view bytes, std::size_t *done)
{
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 sets no errno, so ENOSPC stands in for it.
            error = -(n < 0 ? errno : ENOSPC);
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (done != nullptr)
        *done = written;
    return error;
}
