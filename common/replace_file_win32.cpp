/*
 * Replaces files through Win32 handles: writes go to a temporary, which commit flushes, closes and
 * moves over the target, while after a reopen they go to the target itself. The handle, paths and
 * flags live in replaced_file between calls, and begin and reopen first abandon whatever is open.
 * Paths are kept as given and made wide at each system call.
 */
#include "replace_file.h"

#include "failure.h"

#include <windows.h>

namespace {

HANDLE handle_of(const replaced_file *file)
{
    // replaced_file keeps the HANDLE as an integer, so the shared header needs no Windows types.
    return reinterpret_cast<HANDLE>(file->handle);
}

// The path as Windows' wide calls take it: from UTF-8, or from the ANSI code
// page for bytes that are not UTF-8.
std::wstring wide(const std::string &text)
{
    UINT page = CP_UTF8;
    // With no buffer this call just measures. MB_ERR_INVALID_CHARS makes it fail on malformed
    // UTF-8, which leads to the ANSI code page; empty text measures 0 both times and comes out
    // empty.
    int size = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), NULL, 0);
    if (size <= 0) {
        page = CP_ACP;
        size = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    }
    std::wstring out(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(),
                            static_cast<int>(text.size()), &out[0], size);
    return out;
}

// All of data written: at the file's position, or at *offset, which then
// goes with each write in its OVERLAPPED (the handle's position unused).
int put(replaced_file *file, const char *data, std::size_t size, const std::uint64_t *offset,
        std::string *why)
{
    if (!file->open)
        return failed_code(why, ERROR_INVALID_HANDLE);
    std::uint64_t at = offset ? *offset : 0;
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 256 MiB: 600
        // MiB is asked for as 256, 256 and 88.
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        OVERLAPPED place{};
        // The 64-bit offset travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
        place.Offset = static_cast<DWORD>(at & 0xffffffffu);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), data, chunk, &written, offset ? &place : NULL))
            return failed_code(why, GetLastError());
        // A success that wrote nothing would repeat forever, so it ends as a full disk.
        if (written == 0)
            return failed_code(why, ERROR_DISK_FULL);
        data += written;
        size -= written;
        at += written;
    }
    return 0;
}

} // namespace

int replace_begin(replaced_file *file, const std::string &path, std::string *why)
{
    replace_abandon(file);
    file->path = path;
    // The colon separates too, so C:log.txt keeps C: in front of the temporary's name and both
    // stay in the same folder.
    file->temporary = temporary_beside(path, "/\\:", GetCurrentProcessId());
    // CREATE_ALWAYS empties a leftover temporary of the same name, and share mode 0 keeps it from
    // being opened by others until it is closed.
    const HANDLE h = CreateFileW(wide(file->temporary).c_str(), GENERIC_WRITE, 0, NULL,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return failed_code(why, GetLastError());
    file->handle = reinterpret_cast<std::intptr_t>(h);
    file->open = true;
    return 0;
}

int replace_write(replaced_file *file, const char *data, std::size_t size, std::string *why)
{
    return put(file, data, size, nullptr, why);
}

int replace_commit(replaced_file *file, std::string *why)
{
    if (!file->open)
        return failed_code(why, ERROR_INVALID_HANDLE);
    DWORD error = 0;
    if (!FlushFileBuffers(handle_of(file)))
        error = GetLastError();
    // Closed before the move, since a handle opened without sharing would block the rename. The
    // first error is the one kept.
    if (!CloseHandle(handle_of(file)) && error == 0)
        error = GetLastError();
    file->open = false;
    const std::wstring temporary = wide(file->temporary);
    // MOVEFILE_WRITE_THROUGH holds the call until the move has reached the disk.
    if (error == 0 && !MoveFileExW(temporary.c_str(), wide(file->path).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        // The error is already saved in a variable, as DeleteFileW may change what GetLastError
        // gives.
        DeleteFileW(temporary.c_str());
        return failed_code(why, error);
    }
    return 0;
}

void replace_abandon(replaced_file *file)
{
    if (!file->open)
        return;
    CloseHandle(handle_of(file));
    if (!file->in_place)
        DeleteFileW(wide(file->temporary).c_str());
    file->open = false;
    file->in_place = false;
}

int replace_reopen(replaced_file *file, std::string *why)
{
    replace_abandon(file);
    // Shared, so a reader may open the file while the run adds to it.
    const HANDLE h = CreateFileW(wide(file->path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return failed_code(why, GetLastError());
    file->handle = reinterpret_cast<std::intptr_t>(h);
    file->open = true;
    file->in_place = true;
    return 0;
}

bool replace_in_place(const replaced_file *file)
{
    if (!file->open || !file->in_place)
        return false;
    // Access 0 is enough to query the file's identity, without asking to read or write it.
    const HANDLE named = CreateFileW(wide(file->path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    // The volume serial number and both halves of the file index must match; the open handle keeps
    // its own file's values when path comes to name another.
    const bool same = GetFileInformationByHandle(handle_of(file), &a) &&
                      GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

int replace_write_at(replaced_file *file, std::uint64_t offset, const char *data, std::size_t size,
                     std::string *why)
{
    return put(file, data, size, &offset, why);
}
