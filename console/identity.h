// What a unit's serial number, an operator's or a station's name may be:
// 1 to 64 characters of UTF-8, none of them a control character (C0, DEL,
// C1, the bidi controls that reorder what follows), and no space (U+0020 or
// another of Unicode's) at either end, so each can be shown, kept in a
// record and written into XML as it is, and "SN1" is never " SN1".
//
//   is_identity(text)  whether text is one
//   identity_rule      the rule in words, for a message that refuses one
#ifndef KESTA_IDENTITY_H
#define KESTA_IDENTITY_H

#include <string_view>

inline constexpr char identity_rule[] =
    "must be 1 to 64 printable characters (UTF-8, no control characters, no space at "
    "either end)";

bool is_identity(std::string_view text);

#endif
