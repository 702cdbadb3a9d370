/*
 * Forks programs with an environment and standard streams of their own, and turns their wait
 * status into one number. run_child stays with the child and gathers both outputs through pipes;
 * start_child returns at once with a pid that stop_child must later reap. Both children end in
 * exec_child, which never returns, so a failed exec shows as exit status 127 and not as -1.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs in the forked child, so this process keeps its own environment. The split is at the first
// '=': "A=b=c" sets A to "b=c".
void apply_env(const std::vector<std::string> &env)
{
    for (const std::string &e : env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos) {
            unsetenv(e.c_str());
        } else {
            setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
    }
}

[[noreturn]] void exec_child(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    apply_env(env);
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(127);
}

int exit_status_of(int status)
{
    // A child ended by SIGKILL (9) gives 137, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int run_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &input, child_result *result, int timeout_s)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // If in[1] stayed open here, the child would hold the writing end of its own input and
        // never see it end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        exec_child(argv, env);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is a few bytes: it fits the pipe, and the child reads it
    // when it pleases (or never: no SIGPIPE for the test then).
    std::signal(SIGPIPE, SIG_IGN);
    const ssize_t written = write(in[1], input.data(), input.size());
    (void)written;
    close(in[1]);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // Both pipes are watched together: draining one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips a negative descriptor, so a finished pipe no longer wakes the
                    // loop.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    for (const pollfd &p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result->exit_status = exit_status_of(status);
    return killed ? -1 : 0;
}

pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &out_path)
{
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        close(out);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        exec_child(argv, env);
    }
    close(out);
    return pid;
}

void stop_child(pid_t pid)
{
    // kill with 0 or -1 would signal a whole process group or every process it may reach, so a
    // failed start is passed over.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

std::string make_temp_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kesta-alsa-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return "";
    }
    return pattern;
}
