/*
 * Builds a time-ordered id from a clock reading and ten random bytes, and checks the written form.
 */
#include "uuid7.h"

#include <cstdint>

int uuid7(std::chrono::system_clock::time_point time, std::string *id, std::string *why)
{
    unsigned char b[16];
    // Drawn before *id is touched, so a failure leaves the caller's string as it was.
    if (random_bytes(b + 6, 10, why) != 0)
        return -1;
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
    // Highest byte first, so text order follows time: i = 0 takes bits 40 to 47, i = 5 bits 0 to
    // 7.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
    // The low four bits stay random: 0xab becomes 0x7b.
    b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0f));
    b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3f));
    static const char digits[] = "0123456789abcdef";
    id->clear();
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *id += '-';
        *id += digits[b[i] >> 4];
        *id += digits[b[i] & 0x0f];
    }
    return 0;
}

bool is_uuid(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
