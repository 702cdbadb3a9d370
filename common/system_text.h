// The system's own words for an error code, for messages that must say
// why in the system's words (a port that did not open, a log that could not
// be written).
//
//   system_text(code)   POSIX: strerror's text for the errno value code.
//                       Windows: FormatMessage's text for the GetLastError()
//                       code, less its trailing CR LF, spaces and full stop;
//                       "error N" when the system has no text for it.
//
// One backend per platform beside this header (system_text_posix.cpp,
// system_text_win32.cpp).
#ifndef KESTA_SYSTEM_TEXT_H
#define KESTA_SYSTEM_TEXT_H

#include <string>

std::string system_text(unsigned long code);

#endif
