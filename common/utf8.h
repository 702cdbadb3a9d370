// UTF-8 taken apart and put together, for every text that must be checked
// or made safe character by character (an identity, the JUnit file's XML).
//
//   utf8_decode(text, at, &length)  the code point starting at text[at], and
//        its length in bytes; length 0 for a byte that starts no well-formed
//        sequence (overlong forms, surrogates, past U+10FFFF, cut short).
//   utf8_append(&out, c)  c (at most U+10FFFF) appended as UTF-8.
//   is_bidi_control(c)  whether c is an embedding, override or isolate
//        (U+202A..U+202E, U+2066..U+2069): invisible, it reorders the text
//        after it, so "SN-1\u202e2-3" is shown as "SN-13-2".
#ifndef KESTA_UTF8_H
#define KESTA_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::uint32_t utf8_decode(std::string_view text, std::size_t at, std::size_t *length);
void utf8_append(std::string *out, std::uint32_t c);

inline bool is_bidi_control(std::uint32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

#endif
