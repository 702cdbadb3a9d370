// How many cores this process may run on: the cores its affinity mask
// allows (a run under taskset -c 0,1 has two), not how many the machine
// has, so work shared out by core neither oversubscribes a pinned run nor
// holds memory for threads that would only wait.
//
//   usable_cores()  at least 1. POSIX: sched_getaffinity's mask where the
//                   system has one, else std::thread::hardware_concurrency.
//                   Windows: GetProcessAffinityMask's process mask.
//
// One backend per platform beside this header (usable_cores_posix.cpp,
// usable_cores_win32.cpp).
#ifndef KESTA_USABLE_CORES_H
#define KESTA_USABLE_CORES_H

unsigned usable_cores();

#endif
