#include "identity.h"

namespace {

constexpr int most_characters = 64;

// The code point starting at text[*at], advancing *at past it; -1 for bytes
// that are not UTF-8 (overlong forms and surrogates included).
long next_code_point(std::string_view text, std::size_t *at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(*at);
    int more = 0;
    long point = 0;
    long least = 0;
    if (lead < 0x80) {
        ++*at;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        point = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        point = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        point = lead & 0x07;
        least = 0x10000;
    } else {
        return -1;
    }
    if (text.size() - *at <= static_cast<std::size_t>(more))
        return -1;
    for (int i = 1; i <= more; ++i) {
        const unsigned next = byte(*at + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80)
            return -1;
        point = (point << 6) | static_cast<long>(next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return -1;
    *at += static_cast<std::size_t>(more) + 1;
    return point;
}

bool is_control(long point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

} // namespace

bool is_identity(std::string_view text)
{
    int characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const long point = next_code_point(text, &at);
        if (point < 0 || is_control(point) || ++characters > most_characters)
            return false;
    }
    return characters > 0;
}
