// Waiting for a COM port on Windows: the system tells no one when a port
// appears to a plain console program, so the name is looked for every
// 250 ms, and a stop ends the wait within that.
//
// A COMn name is there when the system maps it (QueryDosDevice) or when its
// device answers a query of its attributes with anything but "not found":
// Wine maps a COM port through its dosdevices links, which QueryDosDevice
// does not see appear, and says ERROR_BAD_DEV_TYPE for a COM name with no
// link. Any other name is looked for in the file system.
#include "device_link.h"

#include <string>

#include <windows.h>

bool device_missing(const char *name)
{
    const std::string path = port_device_path(name);
    const bool bare_com = path != name;
    char target[1024];
    if (bare_com && QueryDosDeviceA(name, target, sizeof target) != 0)
        return false;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           (bare_com && error == ERROR_BAD_DEV_TYPE);
}

int wait_for_device(const char *name, std::chrono::steady_clock::time_point deadline)
{
    return look_for_device(name, deadline, std::chrono::milliseconds(250));
}
