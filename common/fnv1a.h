// FNV-1a: short, stable names made from texts (a spool's key, a log's mark,
// a temporary's name). Not a guard against anyone choosing the texts.
//
//   fnv1a_64(text)   the 64-bit hash.
//   fnv1a_32(text)   the 32-bit hash.
//   fnv1a_hex(text)  fnv1a_64 as 16 lower-case hex digits.
#ifndef KESTA_FNV1A_H
#define KESTA_FNV1A_H

#include <cstdint>
#include <string>
#include <string_view>

std::uint64_t fnv1a_64(std::string_view text);
std::uint32_t fnv1a_32(std::string_view text);
std::string fnv1a_hex(std::string_view text);

#endif
