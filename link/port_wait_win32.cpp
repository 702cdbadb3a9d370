// Waiting for a COM port on Windows: the system tells no one when a port
// appears to a plain console program, so the name is looked for every
// 250 ms (QueryDosDevice for COMn, the file system for any other name),
// and a stop ends the wait within that.
#include "port_name.h"
#include "port_wait.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <windows.h>

namespace {

bool is_com_name(const char *name)
{
    const std::string n = name;
    if (n.size() < 4 || std::toupper(static_cast<unsigned char>(n[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(n[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(n[2])) != 'M')
        return false;
    return std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool device_missing(const char *name)
{
    if (is_com_name(name)) {
        char target[1024];
        return QueryDosDeviceA(name, target, sizeof target) == 0;
    }
    const std::string path = port_device_path(name);
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int wait_for_device(const char *name, std::chrono::steady_clock::time_point deadline)
{
    return look_for_device(name, deadline, std::chrono::milliseconds(250));
}
