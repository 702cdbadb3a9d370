/*
 * Builds the station's lock, timed wait and wake on a slim reader/writer lock and a condition
 * variable, and runs one piece of work on n threads. The calling thread runs meanwhile() beside
 * them, then waits for each thread that did start.
 */
#include "station_threads.h"

#include <new>
#include <vector>

#include <windows.h>

struct station_sync {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

namespace {

struct thread_job {
    const std::function<void(std::size_t)> *work;
    std::size_t index;
};

DWORD WINAPI run_job(LPVOID arg)
{
    const thread_job *job = static_cast<const thread_job *>(arg);
    (*job->work)(job->index);
    return 0;
}

} // namespace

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
    AcquireSRWLockExclusive(&s.lock);
}

void sync_release(station_sync &s)
{
    ReleaseSRWLockExclusive(&s.lock);
}

void sync_wait_ms(station_sync &s, unsigned ms)
{
    // Flags of 0 say the lock is held exclusively, as sync_hold takes it. The result is dropped,
    // so callers cannot tell a wake from a time-out and must check their condition again.
    SleepConditionVariableSRW(&s.changed, &s.lock, ms, 0);
}

void sync_notify(station_sync &s)
{
    WakeAllConditionVariable(&s.changed);
}

int run_each(std::size_t n, const std::function<void(std::size_t)> &work,
             const std::function<void()> &meanwhile)
{
    // Full size from the start: each thread keeps a pointer to its element, which a growing vector
    // could move.
    std::vector<thread_job> jobs(n);
    std::vector<HANDLE> threads;
    int status = 0;
    for (std::size_t i = 0; i < n; ++i) {
        jobs[i] = {&work, i};
        HANDLE t = CreateThread(nullptr, 0, run_job, &jobs[i], 0, nullptr);
        if (t == nullptr)
            status = -1;
        else
            threads.push_back(t);
    }
    meanwhile();
    for (HANDLE t : threads) {
        // One handle at a time, so n is not bound by the 64 handles WaitForMultipleObjects takes.
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    return status;
}
