// A file replaced whole: written to a temporary file beside it, put on the
// disk, then renamed over it, so a reader (or a run stopped at any moment)
// sees the old file or the new one, never a part of either.
//
//   replace_begin(&file, path, why)  creates the temporary beside path
//                                ("PATH.PID.tmp", mode 0644 less the umask on
//                                POSIX).
//   replace_write(&file, data, size, why)
//                                appends to the temporary.
//   replace_commit(&file, why)   syncs (fsync; FlushFileBuffers), closes and
//                                renames the temporary over path (rename;
//                                MoveFileExW with MOVEFILE_REPLACE_EXISTING);
//                                the temporary removed on failure.
//   replace_abandon(&file)       closes and removes the temporary; harmless
//                                when none is open.
//
// Each gives 0, or -1 with the reason in the system's words in *why.
// path is UTF-8 (made wide for the Win32 calls). One backend per platform
// beside this header (replace_file_posix.cpp, replace_file_win32.cpp).
#ifndef KESTA_REPLACE_FILE_H
#define KESTA_REPLACE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

struct replaced_file {
    std::string path;
    std::string temporary;
    std::intptr_t handle = -1; // the descriptor, or the HANDLE
    bool open = false;
};

int replace_begin(replaced_file *file, const std::string &path, std::string *why);
int replace_write(replaced_file *file, const char *data, std::size_t size, std::string *why);
int replace_commit(replaced_file *file, std::string *why);
void replace_abandon(replaced_file *file);

#endif
