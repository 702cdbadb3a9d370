// Files kesta replaces whole (the JUnit file, the report page), checked
// before anything is touched, so that nothing else is ever destroyed.
//
//   replaceable(path, mark, others, &target, why)
//        0: path may be written; target gets the file to write: path, or
//        the file a symbolic link names (written in the link's place, so
//        the link stays). -1 with the reason in *why when it is a
//        directory, a FIFO, a device or a terminal, a socket, a link that
//        leads nowhere, one of others (the same file by any name: the log,
//        an input, the port), or a file that is not empty and does not hold
//        mark in its first kilobyte (not one kesta wrote).
//
// Paths are UTF-8. std::filesystem with error codes, so one file serves
// every platform.
#ifndef KESTA_FILE_GUARD_H
#define KESTA_FILE_GUARD_H

#include <string>
#include <string_view>
#include <vector>

struct kept_file {
    const char *what; // "the pass log"
    std::string path;
};

int replaceable(const std::string &path, std::string_view mark,
                const std::vector<kept_file> &others, std::string *target, std::string *why);

#endif
