#include "terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

winsize terminal_size()
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return winsize{};
    return size;
}

} // namespace

int terminal_columns()
{
    return terminal_size().ws_col;
}

int terminal_rows()
{
    return terminal_size().ws_row;
}
