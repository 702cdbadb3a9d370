// A file replaced whole: written to a temporary file beside it, put on the
// disk, then renamed over it, so a reader (or a run stopped at any moment)
// sees the old file or the new one, never a part of either.
//
//   replace_begin(&file, path, why)  creates the temporary beside path
//                                (temporary_beside: ".kesta-PID-HASH.tmp" in
//                                path's folder, a short name whatever path's
//                                length; mode 0644 less the umask on POSIX,
//                                or the mode of the file it replaces).
//   replace_write(&file, data, size, why)
//                                appends to the temporary.
//   replace_commit(&file, why)   syncs (fsync; FlushFileBuffers), closes and
//                                renames the temporary over path (rename;
//                                MoveFileExW with MOVEFILE_REPLACE_EXISTING);
//                                the temporary removed on failure.
//   replace_abandon(&file)       closes and removes the temporary; harmless
//                                when none is open. After replace_reopen it
//                                closes path and removes nothing.
//   replace_reopen(&file, why)   after a commit, opens path again to be
//                                written in place (shared with readers).
//   replace_write_at(&file, offset, data, size, why)
//                                writes over or past the end of path at
//                                offset, from any position (pwrite; WriteFile
//                                with the offset in its OVERLAPPED), no sync:
//                                a process killed keeps what was written, a
//                                machine that loses power may not.
//   replace_in_place(&file)      true while path still names the file open
//                                in place: false once it was removed,
//                                renamed or replaced (or cannot be looked at).
//
// Each gives 0, or -1 with the reason in the system's words in *why.
// path is UTF-8 (made wide for the Win32 calls). One backend per platform
// beside this header (replace_file_posix.cpp, replace_file_win32.cpp).
#ifndef KESTA_REPLACE_FILE_H
#define KESTA_REPLACE_FILE_H

#include "fnv1a.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct replaced_file {
    std::string path;
    std::string temporary;
    std::intptr_t handle = -1; // the descriptor, or the HANDLE
    int mode = -1;             // the replaced file's permissions, kept (POSIX); -1: none
    bool open = false;
    bool in_place = false; // open on path itself (replace_reopen)
};

// The temporary's path for path: its folder (up to the last of separators),
// then ".kesta-", pid, "-", the name's FNV-1a hash in hex and ".tmp", so two
// files replaced at once in one folder never share a temporary.
inline std::string temporary_beside(const std::string &path, const char *separators,
                                    unsigned long pid)
{
    const std::size_t cut = path.find_last_of(separators);
    const std::size_t leaf = cut == std::string::npos ? 0 : cut + 1;
    const std::uint32_t hash = fnv1a_32(std::string_view(path).substr(leaf));
    static const char hex[] = "0123456789abcdef";
    std::string name = ".kesta-" + std::to_string(pid) + "-";
    for (int shift = 28; shift >= 0; shift -= 4)
        name += hex[(hash >> shift) & 0xf];
    return path.substr(0, leaf) + name + ".tmp";
}

int replace_begin(replaced_file *file, const std::string &path, std::string *why);
int replace_write(replaced_file *file, const char *data, std::size_t size, std::string *why);
int replace_commit(replaced_file *file, std::string *why);
void replace_abandon(replaced_file *file);
int replace_reopen(replaced_file *file, std::string *why);
bool replace_in_place(const replaced_file *file);
int replace_write_at(replaced_file *file, std::uint64_t offset, const char *data, std::size_t size,
                     std::string *why);

#endif
