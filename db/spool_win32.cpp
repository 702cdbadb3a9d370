/*
 * Puts the same spool functions on Win32 handles, with paths taken as UTF-8 and widened before
 * each CreateFileW. The handle that spool_lock opens is kept as an integer in the caller's
 * spool_lock_handle until spool_unlock closes it, and -1 there means nothing is held. The other
 * functions close what they open before returning.
 */
#include "spool.h"

#include "system_text.h"

#include <windows.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace {

// The length of -1 makes the count include the ending NUL: "abc" gives 4, and the final resize
// drops the NUL to leave 3 characters. When conversion fails, the single placeholder character is
// dropped instead and the result is empty.
std::wstring wide(const std::string &text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

} // namespace

int spool_lock(const spool_paths &spool, std::chrono::milliseconds limit,
               const std::function<bool()> &stopped, spool_lock_handle *lock, std::string *why)
{
    // Full sharing lets a second process open the lock file too, so contention shows up at
    // LockFileEx, where it can be waited out, and not as a failed open.
    HANDLE file = CreateFileW(wide(spool.lock).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot open " + spool.lock + ": " + system_text(GetLastError());
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The zeroed OVERLAPPED sets the locked range at offset 0, one byte long. Windows allows a
        // range past the end of a file, so an empty lock file serves.
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            lock->handle = reinterpret_cast<std::intptr_t>(file);
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            *why = "cannot lock " + spool.lock + ": " + system_text(error);
            CloseHandle(file);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline || (stopped && stopped())) {
            CloseHandle(file);
            return spool_busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string file_identity(const std::string &path)
{
    // No access asked: only what the file is, whoever holds it open.
    HANDLE file =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known)
        return "";
    // The low half is padded to 8 digits so that the joined index stays unambiguous: high 1 and
    // low 2a give 10000002a. Unpadded, 1 with 2a and 12 with a would both read 12a.
    char text[40];
    std::snprintf(text, sizeof text, "%lx-%lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    return text;
}

void spool_unlock(spool_lock_handle *lock)
{
    if (lock->handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(lock->handle)); // the lock goes with the handle
    lock->handle = -1;
}

int append_synced(const std::string &path, const std::string &text, std::string *why)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the file's current end,
    // whatever others have added meanwhile.
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot open " + path + ": " + system_text(GetLastError());
        return -1;
    }
    DWORD done = 0;
    const BOOL wrote =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    // The flush runs only once the whole text is written, and 0 is returned only after it
    // succeeds.
    if (!wrote || done != text.size() || !FlushFileBuffers(file)) {
        *why = "cannot write " + path + ": " + system_text(GetLastError());
        CloseHandle(file);
        return -1;
    }
    CloseHandle(file);
    return 0;
}

int quiet_thread(std::function<void()> body, std::thread *thread, std::string *why)
{
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error &error) {
        *why = std::string("the system gave no thread: ") + error.what();
        return -1;
    }
    return 0;
}

bool readable_by_others(const std::string &)
{
    return false; // the file's ACL is the folder's: nothing kesta can say of it
}
