/*
 * Converts between code points and their one to four UTF-8 bytes, six bits to each continuation
 * byte. Decoding classifies the lead byte, gathers the payload bits, then rejects bad values.
 * Encoding picks the size by range and checks nothing.
 */
#include "utf8.h"

void utf8_append(std::string *out, std::uint32_t c)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
        out->push_back(static_cast<char>(0xc0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xe0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out->push_back(static_cast<char>(0xf0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// at must be below text.size(). A result of 0 with length 1 is a real NUL; only length 0 means
// malformed.
std::uint32_t utf8_decode(std::string_view text, std::size_t at, std::size_t *length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *length = 0;
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    std::size_t size = 0;
    std::uint32_t c = 0;
    // Smallest value that needs this size: 0xc0 0x80 decodes to 0, below 0x80, so it is refused as
    // overlong.
    std::uint32_t least = 0;
    if ((lead & 0xe0) == 0xc0) {
        size = 2;
        c = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        size = 3;
        c = lead & 0x0f;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        size = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + size > text.size())
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    *length = size;
    return c;
}
