/*
 * Pairs a mutex with a condition variable for callers that share state, and runs one piece of work
 * on n threads. The calling thread runs meanwhile() beside them, and run_each returns only after
 * every thread it started has ended.
 */
#include "station_threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

struct station_sync {
    std::mutex lock;
    // The _any kind can wait on a bare std::mutex, which sync_hold locks without a unique_lock.
    std::condition_variable_any changed;
};

void station_sync_free::operator()(station_sync *s) const
{
    delete s;
}

station_sync_ptr make_station_sync()
{
    return station_sync_ptr(new (std::nothrow) station_sync);
}

void sync_hold(station_sync &s)
{
    s.lock.lock();
}

void sync_release(station_sync &s)
{
    s.lock.unlock();
}

void sync_wait_ms(station_sync &s, unsigned ms)
{
    // The caller must hold the lock: the wait gives it up and takes it back before returning.
    // Time-out and wake look alike, so the caller checks its condition again.
    s.changed.wait_for(s.lock, std::chrono::milliseconds(ms));
}

void sync_notify(station_sync &s)
{
    s.changed.notify_all();
}

int run_each(std::size_t n, const std::function<void(std::size_t)> &work,
             const std::function<void()> &meanwhile)
{
    std::vector<std::thread> threads;
    // Room is made first, so the vector does not grow while it holds running threads.
    threads.reserve(n);
    int status = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A thread refused is reported; no exception leaves here.
        std::error_code refused;
        try {
            threads.emplace_back(work, i);
        } catch (const std::system_error &error) {
            refused = error.code();
        }
        if (refused)
            status = -1;
    }
    meanwhile();
    for (std::thread &t : threads)
        t.join();
    return status;
}
