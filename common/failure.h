// A failed call's result under kesta's one error rule: 0 for success, a
// negative code for a failure, the reason in words in the caller's
// std::string *why. A call whose callers must tell failures apart names its
// codes in its own header; the rest give -1.
//
//   failed(why, reason)     *why = reason; -1.
//   failed_code(why, code)  the same with the system's words for code (an
//                           errno value on POSIX, a GetLastError() code on
//                           Windows), as system_text gives them.
#ifndef KESTA_FAILURE_H
#define KESTA_FAILURE_H

#include <string>

int failed(std::string *why, const std::string &reason);
int failed_code(std::string *why, unsigned long code);

#endif
