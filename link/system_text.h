// The system's own words for a Win32 error code, for messages that must say
// why in the system's words (a port that did not open, a log that could not
// be written).
//
//   system_text(code)   FormatMessage's text for code, less its trailing CR
//                       LF, spaces and full stop; "error N" when the system
//                       has no text for it.
#ifndef KESTA_SYSTEM_TEXT_H
#define KESTA_SYSTEM_TEXT_H

#include <string>

std::string system_text(unsigned long code);

#endif
