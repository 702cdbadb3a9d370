// The link over the Win32 serial calls. Only SetCommState decides whether an
// open succeeded; the preparatory calls are best effort by design, so a driver
// that rejects one of them still gets its chance at the full line setting.
#include "failure.h"
#include "link_backends.h"
#include "port_name.h"
#include "stop.h"

#include <string>

#include <windows.h>

namespace {

HANDLE port_handle = INVALID_HANDLE_VALUE;
std::string open_error;

// DCBlength must be the record's size; any other size means a header whose
// DCB is not the Win32 one, and SetCommState would refuse or misread it.
static_assert(sizeof(DCB) == 28, "DCB must be the 28-byte Win32 record");

} // namespace

int device_open_port(const char *name)
{
    open_error.clear();
    const std::string path = port_device_path(name);
    // Share mode 0: the bench must not have two programs talking to one module.
    port_handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port_handle == INVALID_HANDLE_VALUE)
        return failed_code(open_error, GetLastError());

    SetupComm(port_handle, 128, 128);

    // One byte per read, so every read waits at most 100 ms; writes likewise.
    COMMTIMEOUTS commtimeouts = {};
    commtimeouts.ReadIntervalTimeout = 0;
    commtimeouts.ReadTotalTimeoutMultiplier = 100;
    commtimeouts.ReadTotalTimeoutConstant = 0;
    commtimeouts.WriteTotalTimeoutMultiplier = 0;
    commtimeouts.WriteTotalTimeoutConstant = 100;
    SetCommTimeouts(port_handle, &commtimeouts);

    // Zeroed first, so a failed GetCommState leaves no garbage behind.
    DCB dcb = {};
    dcb.DCBlength = sizeof(DCB);
    GetCommState(port_handle, &dcb);
    BuildCommDCBA("baud=115200 parity=N data=8 stop=1", &dcb);
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;

    if (!SetCommState(port_handle, &dcb)) {
        const DWORD error = GetLastError();
        CloseHandle(port_handle);
        port_handle = INVALID_HANDLE_VALUE;
        return failed_code(open_error, error);
    }
    return 0;
}

const char *device_open_port_error()
{
    return open_error.c_str();
}

// The Win32 link releases the handle alone: the line setting stays as
// open_port made it, for the driver or the next program to set anew.
void device_close_port()
{
    if (port_handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(port_handle);
    port_handle = INVALID_HANDLE_VALUE;
}

// A stop asked of kesta ends the byte waits at once; one already under way
// ends within its 100 ms.
int device_receive_byte()
{
    if (stop_cuts_waits())
        return -1;
    unsigned char c = 0;
    DWORD n = 0;
    // The count alone decides: a time-out and a failed call both leave n at 0.
    ReadFile(port_handle, &c, 1, &n, NULL);
    return n == 1 ? c : -1;
}

int device_send_byte(int byte)
{
    if (stop_cuts_waits())
        return 0;
    unsigned char c = static_cast<unsigned char>(byte & 0xFF);
    DWORD n = 0;
    WriteFile(port_handle, &c, 1, &n, NULL);
    return n == 1 ? 1 : 0;
}
