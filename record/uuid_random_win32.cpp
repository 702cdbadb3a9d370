/*
 * Fills the whole buffer with one call to the system's generator.
 */
#include "uuid7.h"

#include <windows.h>

#include <bcrypt.h>

int random_bytes(unsigned char *buffer, std::size_t size, std::string *why)
{
    // BCRYPT_USE_SYSTEM_PREFERRED_RNG requires the null algorithm handle.
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        *why = "no random bytes: BCryptGenRandom failed";
        return -1;
    }
    return 0;
}
