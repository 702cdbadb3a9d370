/*
 * Takes the width from the terminal driver, which may itself report 0.
 */
#include "terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

int terminal_columns()
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}
