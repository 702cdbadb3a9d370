// Why a backend's last call failed, kept in words for its own *_error()
// function (open_port_error): the link words its failures, in the system's words where the system
// gave a code.
//
//   failed(kept, reason)     keeps reason in kept; -1, a failed call's result.
//   failed_code(kept, code)  the same with the system's words for code (an
//                            errno value on POSIX, a GetLastError() code on
//                            Windows), as system_text gives them.
#ifndef KESTA_FAILURE_H
#define KESTA_FAILURE_H

#include <string>

int failed(std::string &kept, const std::string &reason);
int failed_code(std::string &kept, unsigned long code);

#endif
