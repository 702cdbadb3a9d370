/*
 * Hashes texts byte by byte, xor first and multiply second, with unsigned overflow wrapping as the
 * algorithm expects.
 */
#include "fnv1a.h"

#include <cstdio>

std::uint64_t fnv1a_64(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // Without the cast, a negative char would sign-extend and flip the high bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint32_t fnv1a_32(std::string_view text)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

std::string fnv1a_hex(std::string_view text)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a_64(text)));
    return hex;
}
