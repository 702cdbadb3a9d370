// Running kesta, kesta-sim and the other programs under test as real
// processes, and reading back what they leave behind. POSIX only.
//
//   start_child(options)              starts options.args[0] (a path) with
//        its standard streams on the given descriptors (-1: /dev/null,
//        child_options::closed: left closed) and options.env applied on top
//        of this process's environment ("NAME=value" sets, "NAME" removes);
//        SIGINT, SIGTERM, SIGHUP and SIGPIPE at their defaults whatever this
//        process does with them, SIGPIPE left ignored on request; the pid,
//        or -1. With options.terminal (a terminal's path) the child leads a
//        session of its own whose controlling terminal that is, as a login
//        shell's.
//   wait_exit(pid, limit)             its exit status (128 + signal when a
//        signal ended it), or -1 after killing a child that overran limit.
//   stop_child(pid, limit)            SIGTERM, then its status as wait_exit
//        gives it; -1 for no child.
//   run_child(options, input, limit)  runs options to its end with input as
//        its whole standard input and both outputs collected (options' own
//        descriptors are not used); status -1 when it could not be started
//        or was killed after overrunning limit.
//   measure_child(args, in, out)     runs args to its end with standard
//        input from the file in ("" or unreadable: /dev/null) and standard
//        output to a fresh file out: its wall time, its peak memory from its
//        own resource usage, and its status as wait_exit gives it (-1 when
//        it could not be started). For the benches.
//   start_sim(args, err, limit, &device)   starts the simulator (args[0] its
//        path) with standard error on err, and reads the device it names in
//        its first line; the pid, or -1 (the simulator stopped) when it ended
//        or named none within limit.
//   read_line(fd, limit)              one line from fd, without its end; what
//        came within limit when it never ended.
//   open_write(path)                  a fresh file for a child's output
//        (close on exec), or -1.
//   read_file(path)                   its whole content ("" when unreadable).
//   wait_for_text(path, text, limit)  whether path came to hold text in time.
//   make_temp_dir(prefix)             a fresh directory prefix-XXXXXX under
//        the temporary directory, or "".
//   program_on_path(name)             the program as the shell would find it
//        on PATH, or "".
//   chromium_args(chromium, profile)  the command line a page on a bench PC
//        is opened with in headless Chromium: no network of its own, a fresh
//        profile, no sandbox only where Chromium refuses to run without
//        (root); the caller adds the window, the output and the page.
#ifndef KESTA_TEST_SUPPORT_PROCESSES_H
#define KESTA_TEST_SUPPORT_PROCESSES_H

#include "printable.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct child_options {
    static constexpr int closed = -2;
    std::vector<std::string> args;
    std::vector<std::string> env = {};
    int in = -1;
    int out = -1;
    int err = -1;
    bool sigpipe_ignored = false; // as a parent that ignores it hands it on
    std::string terminal = {};
};

struct child_run {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

pid_t start_child(const child_options &options);
int wait_exit(pid_t pid, std::chrono::seconds limit);
int stop_child(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10));
child_run run_child(const child_options &options, const std::string &input,
                    std::chrono::seconds limit);
struct child_figures {
    double wall_s = 0;
    long max_rss_kb = 0;
    int status = -1;
};

child_figures measure_child(std::vector<std::string> args, const std::string &in,
                            const std::filesystem::path &out);
pid_t start_sim(const std::vector<std::string> &args, int err, std::chrono::seconds limit,
                std::string *device);

std::string read_line(int fd, std::chrono::seconds limit);
int open_write(const std::filesystem::path &path);
std::string read_file(const std::filesystem::path &path);
bool wait_for_text(const std::filesystem::path &path, const std::string &text,
                   std::chrono::seconds limit);
std::string make_temp_dir(const std::string &prefix);

std::string program_on_path(const std::string &name);
std::vector<std::string> chromium_args(const std::string &chromium,
                                       const std::filesystem::path &profile);

#endif
