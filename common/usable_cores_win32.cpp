/*
 * Counts the processors in the process's affinity mask, or else asks the standard library.
 */
#include "usable_cores.h"

#include <thread>

#include <windows.h>

unsigned usable_cores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned n = 0;
        // Each step clears the lowest set bit, so 0b1011 takes three.
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}
