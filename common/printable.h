// Bytes made readable, for the wire trace and for whatever compares or
// reports bytes of the line (the tests, the fuzz target): CR as \r, LF as
// \n, a backslash as \\, other control bytes and bytes above 0x7E as \xNN,
// so two different byte strings never print alike.
#ifndef KESTA_PRINTABLE_H
#define KESTA_PRINTABLE_H

#include <string>
#include <string_view>

std::string printable(std::string_view bytes);
// The same with a line break after each \n: a long console text that fails
// a comparison shows line by line where two texts part.
std::string printable_lines(std::string_view bytes);

#endif
