// A descriptor's readiness waited for the way every wait of kesta's is: a
// stop ends it at once. POSIX only; the serial and the network backends
// share it.
//
//   wait_ready(fd, events, deadline)
//        1 when fd is ready for events (POLLIN, POLLOUT); 0 when the
//        deadline on the steady clock passed or a stop cut the wait; -1
//        when fd reports an error or a hang-up without the wanted readiness.
#ifndef KESTA_WAIT_READY_H
#define KESTA_WAIT_READY_H

#include <chrono>

int wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline);

#endif
