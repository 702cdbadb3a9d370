// What the pass log's tests share: read_bytes in test_log_file.cpp, the
// rest of the platform, one file per platform beside the platform's own
// cases (test_log_file_posix.cpp, test_log_file_win32.cpp).
//
//   fresh_dir(prefix)        a new empty directory under the temporary one.
//   read_bytes(path)         the file's bytes ("" when unreadable).
//   hold_lock(path)          another writer's exclusive lock on the whole
//                            file, as kesta takes it (flock; LockFileEx),
//                            through a descriptor of its own; release_lock
//                            lets it go.
//   names_of_one_port(dir)   a port, and names that lead to it: each pair
//                            is a log name and the port it is the same as.
//   many_lines()             threads_writing threads' worth of distinct lines,
//                            each longer than a pipe writes at once (PIPE_BUF).
//   same_lines(text, lines)  text is lines, each whole, in any order.
//   append_from_threads(lines) threads_writing threads append lines to the
//                            open log between them; each thread's failures.
#ifndef KESTA_LOG_FILE_TEST_H
#define KESTA_LOG_FILE_TEST_H

#include <filesystem>
#include <string>
#include <vector>

struct lock_holder {
    bool held = false;
    long long handle = -1;
};

struct same_name {
    std::string log;
    std::string port;
};

std::filesystem::path fresh_dir(const std::string &prefix);
std::string read_bytes(const std::filesystem::path &path);
lock_holder hold_lock(const std::filesystem::path &path);
void release_lock(const lock_holder &holder);
std::vector<same_name> names_of_one_port(const std::filesystem::path &dir);

constexpr int threads_writing = 8;
std::vector<std::string> many_lines();
bool same_lines(const std::string &text, std::vector<std::string> lines);
std::vector<int> append_from_threads(const std::vector<std::string> &lines);

#endif
