/*
 * Walks UTF-8 text one code point at a time and accepts it only when it holds 1 to 64 of them,
 * none a control character and no space first or last.
 */
#include "identity.h"

#include "utf8.h"

namespace {

constexpr int most_characters = 64;

bool is_control(std::uint32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || is_bidi_control(point);
}

// Unicode's space separators (Zs).
bool is_space(std::uint32_t point)
{
    return point == 0x20 || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x202F || point == 0x205F ||
           point == 0x3000;
}

} // namespace

bool is_identity(std::string_view text)
{
    int characters = 0;
    bool space_last = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::uint32_t point = utf8_decode(text, at, &length);
        // A length of 0 from utf8_decode ends in refusal, so at moves forward on every turn that
        // goes on.
        if (length == 0 || is_control(point) || ++characters > most_characters)
            return false;
        space_last = is_space(point);
        if (space_last && characters == 1)
            return false;
        at += length;
    }
    return characters > 0 && !space_last;
}
