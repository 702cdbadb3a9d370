/*
 * Allows colour only when standard output is a terminal and NO_COLOR is unset or empty.
 */
#include "verdict.h"

#include <cstdlib>
#include <unistd.h>

bool terminal_takes_colour()
{
    const char *no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0')
        return false;
    return isatty(STDOUT_FILENO) == 1;
}
