// What the operator typed at the terminal before kesta asked for it. A
// barcode scanner types into the terminal whenever a unit is scanned, so a
// scan made while a pass runs waits there, and the next prompt would take it
// for the unit now in the fixture.
//
//   take_typed_ahead(&typed, &ended, &reason)
//       when standard input is a terminal (a POSIX tty, a Windows console),
//       takes everything typed there and not yet read, without waiting:
//       ended lines and a line not yet ended by ENTER alike, each line ended
//       by '\n' as read_line would see it, the one not ended without. What is
//       taken is gone: no later read sees it. *ended is true when the
//       operator ended the input there (Ctrl-D at a line's start on a POSIX
//       terminal, Ctrl-Z and ENTER on a Windows console), as a read at the
//       prompt would have ended: *typed is then what came before it, its
//       last line ended, and what came after is dropped too. 0 with *typed
//       "" when input is no terminal (a pipe or a file is read on, line
//       after line) or nothing was typed; -1 with *reason when the terminal
//       could not be read, after dropping whatever the system still let it
//       drop.
//   input_is_terminal()
//       whether standard input is such a terminal.
//
// One backend per platform: type_ahead_posix.cpp, type_ahead_win32.cpp.
// Standard input is one for the process: the callers take turns.
#ifndef KESTA_TYPE_AHEAD_H
#define KESTA_TYPE_AHEAD_H

#include <string>

int take_typed_ahead(std::string *typed, bool *ended, std::string *reason);
bool input_is_terminal();

#endif
