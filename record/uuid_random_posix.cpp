/*
 * Fills the buffer from getrandom, asking again for whatever a short read left.
 */
#include "uuid7.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

int random_bytes(unsigned char *buffer, std::size_t size, std::string *why)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(buffer + done, size - done, 0);
        // A signal that came before any byte is no failure: ask again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = std::string("no random bytes: ") + std::strerror(errno);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
