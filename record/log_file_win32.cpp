#include "log_file.h"

#include "failure.h"
#include "log_backend.h"
#include "log_wait.h"
#include "port_name.h"

#include <algorithm>
#include <cctype>

#include <windows.h>

namespace {

using steady = std::chrono::steady_clock;

HANDLE handle_of(log_handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

int take_lock(HANDLE h, steady::time_point deadline, std::string *why)
{
    for (;;) {
        // The whole file, and beyond its end, so every other writer waits.
        OVERLAPPED whole = {};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return 0;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return failed_code(why, GetLastError());
        const int paused =
            pause_before_retry(deadline, why, "another program held its lock for", "its lock");
        if (paused != 0)
            return paused;
    }
}

// A crash or a full disk can leave the last line without its line feed, or
// end the file in NULs. The file pointer is left at the end.
bool ends_torn(HANDLE h, LARGE_INTEGER end)
{
    if (end.QuadPart == 0)
        return false;
    LARGE_INTEGER last = end;
    last.QuadPart -= 1;
    char c = '\n';
    DWORD n = 0;
    const bool read =
        SetFilePointerEx(h, last, NULL, FILE_BEGIN) && ReadFile(h, &c, 1, &n, NULL) && n == 1;
    SetFilePointerEx(h, end, NULL, FILE_BEGIN);
    return read && c != '\n';
}

// 0, or the error; a write that took less than it was given is a full disk.
DWORD write_whole(HANDLE h, const std::string &bytes, DWORD *written)
{
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), written, NULL))
        return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    return *written == bytes.size() ? 0 : ERROR_DISK_FULL;
}

// A pipe or a device: no lock, no end to seek, nothing to cut back.
int append_to_stream(HANDLE h, const std::string &line, std::string *why)
{
    DWORD written = 0;
    const DWORD error = write_whole(h, line, &written);
    return error == 0 ? 0 : failed_code(why, error);
}

int append_to_file(HANDLE h, const std::string &line, steady::time_point deadline, std::string *why)
{
    const int locked = take_lock(h, deadline, why);
    if (locked != 0)
        return locked;
    DWORD error = 0;
    LARGE_INTEGER end = {};
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(h, zero, &end, FILE_END))
        error = GetLastError();
    DWORD written = 0;
    if (error == 0)
        error = write_whole(h, ends_torn(h, end) ? "\n" + line : line, &written);
    if (error == 0 && !FlushFileBuffers(h))
        error = GetLastError();
    if (error != 0 && written != 0 && SetFilePointerEx(h, end, NULL, FILE_BEGIN))
        SetEndOfFile(h);
    OVERLAPPED again = {};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &again);
    return error == 0 ? 0 : failed_code(why, error);
}

} // namespace

// Opening the port's own device as the log would already touch the port.
bool log_is_the_port(const char *path, const char *port)
{
    if (port == nullptr)
        return false;
    const std::string a = port_device_path(path);
    const std::string b = port_device_path(port);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Shared for reading, writing and deleting: other kestas append to the same
// log, taking turns through the lock, and rotation may rename it meanwhile.
// Read as well as written, to see how the file ends; a log kesta may only
// write (or a pipe that only takes data in) is opened for writing alone.
int log_try_open(const char *path, bool first, log_handle *h, std::string *why)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE opened = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        opened =
            CreateFileA(path, GENERIC_WRITE, share, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (opened != INVALID_HANDLE_VALUE) {
        *h = reinterpret_cast<log_handle>(opened);
        return 0;
    }
    const DWORD error = GetLastError();
    if (first && error == ERROR_PIPE_BUSY)
        return log_not_yet;
    return failed_code(why, error);
}

int log_kind_of(log_handle h, log_kind *kind, std::string *)
{
    const DWORD type = GetFileType(handle_of(h));
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR && GetConsoleMode(handle_of(h), &mode))
        *kind = log_kind::terminal;
    else
        *kind = type == FILE_TYPE_DISK ? log_kind::file : log_kind::stream;
    return 0;
}

int log_append(log_handle h, bool *, const std::string &line, steady::time_point deadline,
               std::string *why)
{
    HANDLE file = handle_of(h);
    return GetFileType(file) == FILE_TYPE_DISK ? append_to_file(file, line, deadline, why)
                                               : append_to_stream(file, line, why);
}

void log_close(log_handle h)
{
    CloseHandle(handle_of(h));
}

std::string host_name()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return "";
    return std::string(name, size);
}

long process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}
