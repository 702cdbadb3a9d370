#include "log_file.h"

#include "failure.h"
#include "log_wait.h"
#include "port_name.h"

#include <algorithm>
#include <cctype>

#include <windows.h>

namespace {

using steady = std::chrono::steady_clock;

std::string log_path;                      // "" while no log is open
HANDLE kept_handle = INVALID_HANDLE_VALUE; // a pipe or device; a file is opened by name
std::string last_error;

// Shared for reading, writing and deleting: other kestas append to the same
// log, taking turns through the lock, and rotation may rename it meanwhile.
// Read as well as written, to see how the file ends; a log kesta may only
// write (or a pipe that only takes data in) is opened for writing alone.
HANDLE open_for_records(const char *path)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileA(path, GENERIC_WRITE, share, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    return h;
}

// Opening the port's own device as the log would already touch the port.
bool is_the_port(const char *path, const char *port)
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

// The log opened; a named pipe whose instances are all busy is tried again
// until one is free. The handle, or INVALID_HANDLE_VALUE with the reason kept.
HANDLE open_when_read(const char *path)
{
    const auto deadline = steady::now() + log_wait;
    for (;;) {
        HANDLE h = open_for_records(path);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY) {
            failed_code(last_error, error);
            return INVALID_HANDLE_VALUE;
        }
        if (pause_before_retry(deadline, last_error, "no program read it within", "its reader"))
            return INVALID_HANDLE_VALUE;
    }
}

int take_lock(HANDLE h, steady::time_point deadline)
{
    for (;;) {
        // The whole file, and beyond its end, so every other writer waits.
        OVERLAPPED whole = {};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return 0;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return failed_code(last_error, GetLastError());
        if (pause_before_retry(deadline, last_error, "another program held its lock for",
                               "its lock"))
            return -1;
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
int append_to_stream(HANDLE h, const std::string &line)
{
    DWORD written = 0;
    const DWORD error = write_whole(h, line, &written);
    return error == 0 ? 0 : failed_code(last_error, error);
}

int append_to_file(HANDLE h, const std::string &line)
{
    if (take_lock(h, steady::now() + log_wait) != 0)
        return -1;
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
    return error == 0 ? 0 : failed_code(last_error, error);
}

} // namespace

int open_log(const char *path, const char *port)
{
    close_log();
    if (is_the_port(path, port))
        return failed(last_error, "it is the port being tested");
    HANDLE h = open_when_read(path);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD type = GetFileType(h);
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        CloseHandle(h);
        return failed(last_error, "it is a terminal");
    }
    if (type == FILE_TYPE_DISK)
        CloseHandle(h);
    else
        kept_handle = h;
    log_path = path;
    return 0;
}

int append_line(const std::string &line)
{
    if (log_path.empty())
        return failed_code(last_error, ERROR_INVALID_HANDLE);
    if (kept_handle != INVALID_HANDLE_VALUE)
        return append_to_stream(kept_handle, line);
    HANDLE h = open_for_records(log_path.c_str());
    if (h == INVALID_HANDLE_VALUE)
        return failed_code(last_error, GetLastError());
    const int result =
        GetFileType(h) == FILE_TYPE_DISK ? append_to_file(h, line) : append_to_stream(h, line);
    CloseHandle(h);
    return result;
}

void close_log()
{
    if (kept_handle != INVALID_HANDLE_VALUE)
        CloseHandle(kept_handle);
    kept_handle = INVALID_HANDLE_VALUE;
    log_path.clear();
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
