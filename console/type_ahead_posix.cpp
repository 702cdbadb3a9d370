// Type-ahead on a POSIX terminal. In canonical mode the line discipline
// keeps a line not yet ended to itself: poll and read see only ended lines.
// Leaving canonical mode for a moment (no minimum, no wait) makes all of it
// readable; the line flush then drops anything that came in between, and
// the terminal gets its own setting back.
#include "type_ahead.h"

#include <cerrno>
#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace {

// Bytes past these are dropped all the same, but not shown.
constexpr std::size_t most_kept = 4096;

std::string failed(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

bool input_is_terminal()
{
    return isatty(STDIN_FILENO) == 1;
}

int take_typed_ahead(std::string *typed, bool *ended, std::string *reason)
{
    typed->clear();
    *ended = false;
    termios saved{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return 0;
    termios now = saved;
    now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    now.c_cc[VMIN] = 0;
    now.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &now) != 0) {
        *reason = failed("cannot read the terminal's input");
        tcflush(STDIN_FILENO, TCIFLUSH);
        return -1;
    }
    char buffer[512];
    std::size_t pending = 0; // characters of the line being typed
    *ended = false;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || *ended)
            break;
        for (ssize_t k = 0; k < got && !*ended; ++k) {
            const char c = buffer[k];
            // The line discipline keeps an end-of-file key as a NUL (Linux)
            // or as the key itself: on a line of its own it is the end of
            // input; after a line's start it only hands that start on.
            if (c == '\0' || (saved.c_cc[VEOF] != 0 && c == static_cast<char>(saved.c_cc[VEOF]))) {
                *ended = pending == 0;
                pending = 0;
                continue;
            }
            pending = c == '\n' ? 0 : pending + 1;
            if (typed->size() < most_kept)
                *typed += c;
        }
    }
    if (*ended && !typed->empty() && typed->back() != '\n')
        *typed += '\n';
    tcflush(STDIN_FILENO, TCIFLUSH);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0) {
        *reason = failed("cannot set the terminal back");
        return -1;
    }
    return 0;
}
