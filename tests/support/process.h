// Running kesta, kesta-sim and the other programs under test as real
// processes, and reading back what they leave behind. POSIX only.
//
//   spawn(args, in, out, err, env)   starts args[0] (a path) with its standard
//        streams on the given descriptors and env applied on top of this
//        process's environment ("NAME=value" sets, "NAME" removes); the pid,
//        or -1 when it could not be started.
//   wait_exit(pid, limit)            its exit status (128 + signal when a
//        signal ended it), or -1 after killing a child that overran limit.
//   stop_child(pid[, limit])         SIGTERM, then its status as wait_exit
//        gives it; without a limit, waits as long as it takes.
//   spawn_for_line(args, err, limit, &line)   starts args with standard input
//        from /dev/null and standard error on err, and reads the first line
//        it prints (without its end) within limit; the pid, or -1.
//   read_line(fd, limit)             one line from fd, without its end; what
//        came within limit when it never ended.
//   run_with_files(args, in, out, err, limit)   runs args with standard input
//        read from the file in and its output into the files out and err;
//        status as wait_exit gives it, or -1 when it could not be started.
//   run_child(argv, env, input, &result, timeout_s)   runs argv with input on
//        its standard input and collects both outputs through pipes; waits at
//        most timeout_s, then kills it. 0, or -1 when it could not be started
//        or had to be killed.
//   start_child(argv, env, out_path) starts argv with standard output into
//        the file out_path, standard input and error on /dev/null; pid or -1.
//   open_write(path)                 a fresh file for a child's output (close
//        on exec), or -1.
//   read_file(path)                  its whole content ("" when unreadable).
//   wait_for_text(path, text, limit) whether path came to hold text in time.
//   make_temp_dir(prefix)            a fresh directory prefix-XXXXXX under the
//        temporary directory, or "".
//   shown(bytes)                     control bytes made visible, a line break
//        after each LF, so a failed comparison shows where two texts part.
#ifndef KESTA_TEST_SUPPORT_PROCESS_H
#define KESTA_TEST_SUPPORT_PROCESS_H

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

pid_t spawn(const std::vector<std::string> &args, int in, int out, int err,
            const std::vector<std::string> &env = {});
int wait_exit(pid_t pid, std::chrono::seconds limit);
int stop_child(pid_t pid);
int stop_child(pid_t pid, std::chrono::seconds limit);

pid_t spawn_for_line(const std::vector<std::string> &args, int err, std::chrono::seconds limit,
                     std::string *line);
std::string read_line(int fd, std::chrono::seconds limit);

int run_with_files(const std::vector<std::string> &args, const std::filesystem::path &in,
                   const std::filesystem::path &out, const std::filesystem::path &err,
                   std::chrono::seconds limit);

struct child_result {
    int exit_status = -1;
    std::string out;
    std::string err;
};

int run_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &input, child_result *result, int timeout_s = 60);
pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &out_path);

int open_write(const std::filesystem::path &path);
std::string read_file(const std::filesystem::path &path);
bool wait_for_text(const std::filesystem::path &path, const std::string &text,
                   std::chrono::seconds limit);
std::string make_temp_dir(const std::string &prefix);
std::string shown(const std::string &bytes);

#endif
