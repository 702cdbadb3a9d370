/*
 * Copies strerror's text into a string the caller owns.
 */
#include "system_text.h"

#include <cstring>

std::string system_text(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
}
