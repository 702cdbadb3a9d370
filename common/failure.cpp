/*
 * failed_code turns its code into words and ends in failed.
 */
#include "failure.h"

#include "system_text.h"

int failed(std::string &kept, const std::string &reason)
{
    kept = reason;
    return -1;
}

int failed_code(std::string &kept, unsigned long code)
{
    return failed(kept, system_text(code));
}
