// Type-ahead on a POSIX terminal. In canonical mode the line discipline
// keeps a line not yet ended to itself: poll and read see only ended lines.
// Leaving canonical mode for a moment (no minimum, no wait) makes all of it
// readable; the line flush then drops anything that came in between, and
// the terminal gets its own setting back.
#include "type_ahead.h"

#include <algorithm>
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

int take_typed_ahead(std::string *typed, std::string *reason)
{
    typed->clear();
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
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const std::size_t room = most_kept - std::min(most_kept, typed->size());
        typed->append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0) {
        *reason = failed("cannot set the terminal back");
        return -1;
    }
    return 0;
}
