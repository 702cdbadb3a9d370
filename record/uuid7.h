// Record ids: UUID version 7 (RFC 9562), ordered by time and unique across
// stations without any coordination.
//
//   uuid7(time, &id, &why)  "0190f1a2-7c3d-7e4f-8a1b-2c3d4e5f6a7b": the 48
//                  bits of milliseconds since 1970 first, then the version,
//                  12 random bits, the variant and 62 random bits, in lower
//                  case. 0, or -1 with the reason when the system gave no
//                  random bytes.
//   random_bytes(buffer, size, &why)  bytes from the system's own source
//                  (getrandom; BCryptGenRandom), never a seeded generator.
//                  One backend per platform (uuid_random_posix.cpp,
//                  uuid_random_win32.cpp). 0 or -1.
//   is_uuid(text)  whether text is a UUID written as uuid7 writes one.
#ifndef KESTA_DB_UUID7_H
#define KESTA_DB_UUID7_H

#include <chrono>
#include <cstddef>
#include <string>

int uuid7(std::chrono::system_clock::time_point time, std::string *id, std::string *why);
int random_bytes(unsigned char *buffer, std::size_t size, std::string *why);
bool is_uuid(const std::string &text);

#endif
