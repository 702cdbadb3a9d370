/*
 * Stores a failure's reason and gives the -1 that callers return.
 */
#include "failure.h"

#include "system_text.h"

int failed(std::string *why, const std::string &reason)
{
    *why = reason;
    return -1;
}

int failed_code(std::string *why, unsigned long code)
{
    return failed(why, system_text(code));
}
