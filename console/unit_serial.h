// The unit's serial number, asked at the keyboard before a pass.
//
//   ask_unit_serial(out, passes_run, &serial)
//                           kesta --ask-serial: ask_serial_as with
//                           "Serial number: " and typed_when(passes_run);
//                           false when it gives no serial number.
//   ask_serial_as(out, prompt, when, &serial)
//                           drop_typed_ahead(out, when) first, then prompt
//                           and one line, asked again (after saying why)
//                           until it is a serial number (serial_taken): 1
//                           with it; 0 for an empty line; -1 when the input
//                           ended (at the prompt, or before it while a pass
//                           ran) or a stop came. When a line's start was
//                           dropped, the first line read is its rest: said
//                           ("kesta: ignored "4711", the rest of a scan
//                           typed WHEN: scan the unit again") and asked
//                           again, never a serial number. Standard input is
//                           one: callers on several threads take turns.
//   drop_typed_ahead(out, when)
//                           at a terminal, drops what was typed there before
//                           the prompt now shown (type_ahead.h) and says
//                           each line of it, escaped: "kesta: ignored "SN-T2",
//                           typed WHEN: scan the unit again". Input from a
//                           pipe or a file is left as it is. Whether the
//                           last line dropped had no end yet (its rest is to
//                           come), and whether the input ended there.
//   serial_taken(out, line, &serial)
//                           whether line is a serial number (identity.h),
//                           then in *serial; if not, says why, escaped.
//   typed_when(passes_run)  WHEN for the prompt after passes_run passes:
//                           "before the first prompt", "while pass 3 ran".
//   skip_rest_of_line()     reads up to the next line feed: what is left of
//                           an answer is no serial number.
#ifndef KESTA_UNIT_SERIAL_H
#define KESTA_UNIT_SERIAL_H

#include "console_io.h"

#include <string>

struct typed_dropped {
    bool head = false;  // a line's start, its rest still to come
    bool ended = false; // the end of input came with it
};

bool ask_unit_serial(output &out, int passes_run, std::string *serial);
int ask_serial_as(output &out, const std::string &prompt, const std::string &when,
                  std::string *serial);
typed_dropped drop_typed_ahead(output &out, const std::string &when);
bool serial_taken(output &out, const std::string &line, std::string *serial);
std::string typed_when(int passes_run);
void skip_rest_of_line();

#endif
