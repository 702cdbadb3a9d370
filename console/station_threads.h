// Threads for a station's sockets, and the one lock they share: one thread
// per socket, each with its own pass, link and output; the lock guards what
// the sockets meet at (the log and JUnit file, the hand-over of serial
// numbers, the batch's start).
//
//   make_station_sync()     a lock and a condition to wait on; null when the
//                           system would not give them.
//   sync_hold(s) / sync_release(s)  takes and gives back the lock.
//   sync_wait_ms(s, ms)     with the lock held: gives it back until
//                           sync_notify or ms have passed (or sooner), then
//                           holds it again. Waiters look again at what they
//                           wait for, and at a stop, each time it returns.
//   sync_notify(s)          wakes every waiter.
//   run_each(n, work, meanwhile)  work(0) .. work(n - 1), each on a thread
//                           of its own, all at once, and meanwhile() on the
//                           calling thread (the one stops interrupt: it
//                           reads standard input); returns when every one
//                           has ended. -1 when a thread could not be
//                           started (those started are still waited for).
//
// One file per platform (station_threads_posix.cpp: std::thread;
// station_threads_win32.cpp: CreateThread, an SRW lock and a condition
// variable, as MinGW's win32 thread model gives no std::thread).
#ifndef KESTA_STATION_THREADS_H
#define KESTA_STATION_THREADS_H

#include <cstddef>
#include <functional>
#include <memory>

struct station_sync;
struct station_sync_free {
    void operator()(station_sync *s) const;
};
using station_sync_ptr = std::unique_ptr<station_sync, station_sync_free>;

station_sync_ptr make_station_sync();
void sync_hold(station_sync &s);
void sync_release(station_sync &s);
void sync_wait_ms(station_sync &s, unsigned ms);
void sync_notify(station_sync &s);
int run_each(std::size_t n, const std::function<void(std::size_t)> &work,
             const std::function<void()> &meanwhile);

// The lock held for a scope.
struct sync_held {
    explicit sync_held(station_sync &s) : sync(s) { sync_hold(sync); }
    ~sync_held() { sync_release(sync); }
    sync_held(const sync_held &) = delete;
    sync_held &operator=(const sync_held &) = delete;
    station_sync &sync;
};

#endif
