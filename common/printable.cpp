/*
 * Both public functions share one loop, shown, and differ only in what follows an escaped line
 * feed.
 */
#include "printable.h"

#include <cstdio>

namespace {

std::string shown(std::string_view bytes, bool break_lines)
{
    std::string out;
    for (char ch : bytes) {
        // Where char is signed, 0xE9 would otherwise be negative and print as \xFFFFFFE9, cut
        // short by hex.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += break_lines ? "\\n\n" : "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string printable(std::string_view bytes)
{
    return shown(bytes, false);
}

std::string printable_lines(std::string_view bytes)
{
    return shown(bytes, true);
}
