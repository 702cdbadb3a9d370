#include "log_file.h"
#include "port_name.h"
#include "system_text.h"

#include <windows.h>

namespace {

HANDLE log_handle = INVALID_HANDLE_VALUE;
std::string last_error;

// The system's own text for an error code, without its trailing CR LF.
int failed(DWORD error)
{
    last_error = system_text(error);
    return -1;
}

} // namespace

int open_log(const char *path)
{
    close_log();
    // Shared for reading and writing: other kestas append to the same log,
    // taking turns through the lock.
    log_handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (log_handle == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    return 0;
}

int append_line(const std::string &line)
{
    if (log_handle == INVALID_HANDLE_VALUE)
        return failed(ERROR_INVALID_HANDLE);
    // The whole file, and beyond its end, so every other writer waits.
    OVERLAPPED whole = {};
    if (!LockFileEx(log_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return failed(GetLastError());
    DWORD error = 0;
    LARGE_INTEGER end = {};
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(log_handle, zero, &end, FILE_END))
        error = GetLastError();
    DWORD written = 0;
    if (error == 0 && (!WriteFile(log_handle, line.data(), static_cast<DWORD>(line.size()),
                                  &written, NULL) ||
                       written != line.size()))
        error = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
    if (error == 0 && !FlushFileBuffers(log_handle))
        error = GetLastError();
    if (error != 0 && written != 0 && SetFilePointerEx(log_handle, end, NULL, FILE_BEGIN))
        SetEndOfFile(log_handle);
    OVERLAPPED again = {};
    UnlockFileEx(log_handle, 0, MAXDWORD, MAXDWORD, &again);
    return error == 0 ? 0 : failed(error);
}

void close_log()
{
    if (log_handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(log_handle);
    log_handle = INVALID_HANDLE_VALUE;
}

const char *log_error()
{
    return last_error.c_str();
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

std::string device_path(const char *port)
{
    return port_device_path(port);
}
