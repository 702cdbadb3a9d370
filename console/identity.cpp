/*
 * Walks the text one decoded character at a time, stopping at the first that breaks the rule.
 */
#include "identity.h"

#include "utf8.h"

namespace {

constexpr int most_characters = 64;

bool is_control(std::uint32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

} // namespace

bool is_identity(std::string_view text)
{
    int characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::uint32_t point = utf8_decode(text, at, &length);
        // Length 0 must return here, or at would never advance.
        if (length == 0 || is_control(point) || ++characters > most_characters)
            return false;
        at += length;
    }
    return characters > 0;
}
