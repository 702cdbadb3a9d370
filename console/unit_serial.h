// The unit's serial number, asked at the keyboard before a pass.
//
//   ask_unit_serial(out, passes_run, &serial)
//                           kesta --ask-serial: ask_serial_as with
//                           "Serial number: " and typed_when(passes_run).
//   ask_serial_as(out, prompt, when, &serial)
//                           drop_typed_ahead(out, when) first, then prompt
//                           and one line, asked again (after saying why)
//                           until it is a serial number (identity.h); false
//                           when an empty line, the end of input or a stop
//                           ends the run instead. Standard input is one:
//                           callers on several threads take turns.
//   drop_typed_ahead(out, when)
//                           at a terminal, drops what was typed there before
//                           the prompt now shown (type_ahead.h) and says
//                           each line of it, escaped: "kesta: ignored "SN-T2",
//                           typed WHEN: scan the unit again". Input from a
//                           pipe or a file is left as it is.
//   typed_when(passes_run)  WHEN for the prompt after passes_run passes:
//                           "before the first prompt", "while pass 3 ran".
//   skip_rest_of_line()     reads up to the next line feed: what is left of
//                           an answer is no serial number.
#ifndef KESTA_UNIT_SERIAL_H
#define KESTA_UNIT_SERIAL_H

#include "console_io.h"

#include <string>

bool ask_unit_serial(output &out, int passes_run, std::string *serial);
bool ask_serial_as(output &out, const std::string &prompt, const std::string &when,
                   std::string *serial);
void drop_typed_ahead(output &out, const std::string &when);
std::string typed_when(int passes_run);
void skip_rest_of_line();

#endif
