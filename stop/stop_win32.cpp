// Stops through the console's control events. The handler runs on a thread
// the system starts for it: it records the request and sets an event that
// pauses wait on. Byte waits are the serial driver's own (100 ms at most),
// and a Ctrl-C ends a console read by itself.
#include "stop.h"

#include <windows.h>

namespace {

// The status cmd.exe shows for a program a Ctrl-C ended.
constexpr DWORD control_c_exit = 0xC000013AUL;

volatile LONG requests = 0;
// Per thread: each socket of a station switches its own LED off.
thread_local bool last_exchange_allowed = false;
HANDLE cut_event = nullptr;   // set from the first request on
HANDLE again_event = nullptr; // set from the second request on

// What the calling thread's pauses wait on.
HANDLE cut_here()
{
    return last_exchange_allowed ? again_event : cut_event;
}

BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    const LONG n = InterlockedIncrement(&requests);
    if (n >= 3)
        TerminateProcess(GetCurrentProcess(), control_c_exit);
    SetEvent(cut_event);
    if (n >= 2)
        SetEvent(again_event);
    // The system ends the process once this returns from a close event:
    // hold it while the main thread releases the device and exits.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

int guard_standard_streams()
{
    // The device is a handle of its own, never a standard stream.
    return 0;
}

void stop_watch()
{
    if (cut_event != nullptr)
        return;
    cut_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    again_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (cut_event != nullptr && again_event != nullptr)
        SetConsoleCtrlHandler(on_control, TRUE);
}

bool stop_requested()
{
    return InterlockedCompareExchange(&requests, 0, 0) > 0;
}

int stop_status()
{
    return stop_requested() ? static_cast<int>(control_c_exit) : 0;
}

bool stop_cuts_waits()
{
    const LONG n = InterlockedCompareExchange(&requests, 0, 0);
    return n >= 2 || (n == 1 && !last_exchange_allowed);
}

void stop_allow_last_exchange()
{
    if (InterlockedCompareExchange(&requests, 0, 0) != 1 || again_event == nullptr)
        return;
    last_exchange_allowed = true;
}

int stop_wait_until(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    for (;;) {
        if (stop_cuts_waits())
            return -1;
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return 0;
        const DWORD ms = static_cast<DWORD>(left.count());
        if (cut_here() == nullptr)
            Sleep(ms);
        else
            WaitForSingleObject(cut_here(), ms);
    }
}

int stop_descriptor()
{
    return -1;
}
