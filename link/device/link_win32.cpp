// The link over the Win32 serial calls. Only SetCommState decides whether an
// open succeeded; the preparatory calls are best effort by design, so a driver
// that rejects one of them still gets its chance at the full line setting.
#include "device_link.h"
#include "stop.h"
#include "system_text.h"

#include <string>

#include <windows.h>

struct device_line : backend_line {
    HANDLE port_handle = INVALID_HANDLE_VALUE;
};

namespace {

// DCBlength must be the record's size; any other size means a header whose
// DCB is not the Win32 one, and SetCommState would refuse or misread it.
static_assert(sizeof(DCB) == 28, "DCB must be the 28-byte Win32 record");

// A device that was there and is not now (an adapter unplugged, a driver
// that ended the handle) answers every later call with one of these.
bool device_went_away(DWORD error)
{
    return error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
           error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ||
           error == ERROR_GEN_FAILURE || error == ERROR_DEV_NOT_EXIST ||
           error == ERROR_FILE_NOT_FOUND || error == ERROR_BROKEN_PIPE;
}

void note_gone(std::string *gone, DWORD error)
{
    if (gone->empty() && device_went_away(error))
        *gone = system_text(error);
}

} // namespace

backend_line *device_open_port(const port_address &address, std::string *why)
{
    const std::string path = port_device_path(address.typed);
    // Share mode 0: the bench must not have two programs talking to one module.
    const HANDLE port_handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port_handle == INVALID_HANDLE_VALUE) {
        *why = system_text(GetLastError());
        return nullptr;
    }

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
        *why = system_text(error);
        return nullptr;
    }
    auto *line = new device_line;
    line->port_handle = port_handle;
    return line;
}

// The Win32 link releases the handle alone: the line setting stays as
// open_port made it, for the driver or the next program to set anew.
void device_close_port(backend_line *line)
{
    auto *device = static_cast<device_line *>(line);
    CloseHandle(device->port_handle);
    delete device;
}

// A stop asked of kesta ends the byte waits at once; one already under way
// ends within its 100 ms.
int device_receive_byte(backend_line *line, std::string *gone)
{
    auto *device = static_cast<device_line *>(line);
    if (stop_cuts_waits())
        return -1;
    unsigned char c = 0;
    DWORD n = 0;
    // The count alone decides: a time-out and a failed call both leave n at
    // 0. A failed call may tell that the device went away.
    if (!ReadFile(device->port_handle, &c, 1, &n, NULL))
        note_gone(gone, GetLastError());
    return n == 1 ? c : -1;
}

int device_send_byte(backend_line *line, int byte, std::string *gone)
{
    auto *device = static_cast<device_line *>(line);
    if (stop_cuts_waits())
        return 0;
    unsigned char c = static_cast<unsigned char>(byte & 0xFF);
    DWORD n = 0;
    if (!WriteFile(device->port_handle, &c, 1, &n, NULL))
        note_gone(gone, GetLastError());
    return n == 1 ? 1 : 0;
}
