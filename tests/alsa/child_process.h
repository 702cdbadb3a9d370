// Running programs under test with an environment and input of the test's
// own, and collecting what they print.
//
//   run_child(argv, env, input, &result)
//        runs argv[0] (a path) with env applied on top of this process's
//        environment ("NAME=value" sets, "NAME" removes), input on its
//        standard input; waits at most timeout_s, then kills it. 0, or -1
//        when it could not be started or had to be killed.
//   start_child(argv, env, out_path)   starts it with standard output into
//        the file out_path and standard error discarded; the pid, or -1.
//   stop_child(pid)                     SIGTERM and reap.
//   make_temp_dir()                     a fresh directory under TMPDIR.
#ifndef KESTA_CHILD_PROCESS_H
#define KESTA_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct child_result {
    int exit_status = -1;
    std::string out;
    std::string err;
};

int run_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &input, child_result *result, int timeout_s = 60);
pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &out_path);
void stop_child(pid_t pid);
std::string make_temp_dir();

#endif
