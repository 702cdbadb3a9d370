// Bytes written whole to a POSIX descriptor, for every writer that must not
// lose the tail of what it writes (the pass log, the simulator's files).
//
//   write_all(fd, bytes, &done)  writes until every byte is out or a write
//                   fails; a signal that interrupts a write is not a failure.
//                   0 when all went; else the errno value of the write that
//                   failed, negated: -ENOSPC for one that wrote nothing,
//                   -EAGAIN when a non-blocking descriptor can take no more
//                   now.
//                   done (may be null) gets how many bytes went out, so a
//                   caller can wait and go on from there.
#ifndef KESTA_WRITE_ALL_H
#define KESTA_WRITE_ALL_H

#include <cstddef>
#include <string_view>

int write_all(int fd, std::string_view bytes, std::size_t *done);

#endif
