/*
 * Starts programs with posix_spawn, waits for them against steady-clock deadlines and gathers what
 * they print through pipes or files. spawn is the base: the other starting functions open
 * descriptors, hand them to it and then close their own copies, since an open write end would hide
 * the end of a pipe. The descriptors opened here are close-on-exec, so a child gets them only as
 * the copies spawn puts on its standard streams. A pid returned to the caller still has to be
 * reaped through wait_exit or stop_child; run_with_files and run_child reap the children they
 * start.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

// This process's environment with env applied: "NAME=value" sets, "NAME" removes.
std::vector<std::string> environment_with(const std::vector<std::string> &env)
{
    std::vector<std::string> all;
    for (char **e = environ; *e != nullptr; ++e)
        all.emplace_back(*e);
    // Changes apply in order, so the last one for a name wins: "A=1" then "A=2" leaves only A=2,
    // and "A=1" then "A" leaves no A.
    for (const std::string &change : env) {
        const std::string name = change.substr(0, change.find('='));
        for (auto it = all.begin(); it != all.end();) {
            // The '=' must follow the name directly, so a change to PATH drops "PATH=/bin" but
            // keeps "PATHEXT=x".
            if (it->compare(0, name.size(), name) == 0 && it->size() > name.size() &&
                (*it)[name.size()] == '=')
                it = all.erase(it);
            else
                ++it;
        }
        if (change.find('=') != std::string::npos)
            all.push_back(change);
    }
    return all;
}

// The result borrows the strings' own buffers: the vector passed in must outlive it and stay
// unchanged while it is in use.
std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> p;
    p.reserve(strings.size() + 1);
    for (const std::string &s : strings)
        p.push_back(const_cast<char *>(s.c_str()));
    // exec finds the end of argv and envp by this null pointer.
    p.push_back(nullptr);
    return p;
}

// Takes the status of a child that has ended: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int exit_status_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

pid_t spawn(const std::vector<std::string> &args, int in, int out, int err,
            const std::vector<std::string> &env)
{
    if (args.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, which is why 0, 1 and 2 survive the exec although the
    // originals do not.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char *> argv = pointers(args);
    // A named local, because envp points into it until posix_spawn has returned.
    const std::vector<std::string> changed = env.empty() ? std::vector<std::string>{}
                                                         : environment_with(env);
    std::vector<char *> envp = pointers(changed);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does not search PATH. It returns an error number,
    // and pid is unspecified after a failure, hence the reset to -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                    env.empty() ? environ : envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = steady::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, which lets the loop check its deadline between
        // sleeps. A negative result means there is no such child to wait for, for example one
        // already reaped.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return exit_status_of(status);
        if (r < 0)
            return -1;
        if (steady::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child, which
            // would otherwise stay a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int stop_child(pid_t pid)
{
    // A failed spawn's -1 must not reach kill: there, 0 means the whole process group and -1 every
    // process this one may signal.
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return exit_status_of(status);
}

int stop_child(pid_t pid, std::chrono::seconds limit)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    return wait_exit(pid, limit);
}

std::string read_line(int fd, std::chrono::seconds limit)
{
    std::string line;
    const auto deadline = steady::now() + limit;
    while (steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms brings the loop back to its deadline while fd is silent, so
        // limit can be overrun by about one slice.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        // Reading single bytes leaves whatever follows the newline in fd for a later reader. The
        // end of the stream also ends the line.
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

pid_t spawn_for_line(const std::vector<std::string> &args, int err, std::chrono::seconds limit,
                     std::string *line)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(args, in, out[1], err);
    close(in);
    close(out[1]);
    if (pid > 0)
        *line = read_line(out[0], limit);
    // Nobody reads the pipe after this, so a child that goes on printing meets a broken pipe.
    close(out[0]);
    return pid;
}

int run_with_files(const std::vector<std::string> &args, const fs::path &in_path,
                   const fs::path &out_path, const fs::path &err_path, std::chrono::seconds limit)
{
    const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open_write(out_path);
    const int err = open_write(err_path);
    const pid_t pid = spawn(args, in, out, err);
    close(in);
    close(out);
    close(err);
    return pid > 0 ? wait_exit(pid, limit) : -1;
}

int run_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &input, child_result *result, int timeout_s)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = spawn(argv, in[0], out[1], err[1], env);
    // With the child's ends closed here, the output pipes reach their end once the child side has
    // closed them.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return -1;
    }
    // The input is a few bytes: it fits the pipe, and the child reads it
    // when it pleases (or never: no SIGPIPE for the test then).
    std::signal(SIGPIPE, SIG_IGN);
    const ssize_t written = write(in[1], input.data(), input.size());
    (void)written;
    // Closing the write end gives the child its end of input; a program that reads to the end
    // would otherwise wait on.
    close(in[1]);

    const auto give_up = steady::now() + std::chrono::seconds(timeout_s);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        // Recomputed each round, so timeout_s bounds the whole collection and not each poll.
        // Fractions are cut off: 0.9 ms left counts as 0 and ends it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - steady::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed writer may be reported as POLLHUP without POLLIN, so that also leads to
            // read, which returns 0 only after the buffered bytes are drained.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips entries with a negative descriptor, so the other stream can go on
                    // alone.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    for (const pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed above normally shows 137 here, while the return value -1 tells of the
    // timeout.
    result->exit_status = exit_status_of(status);
    return killed ? -1 : 0;
}

pid_t start_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &out_path)
{
    const int out = open_write(out_path);
    if (out < 0)
        return -1;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = spawn(argv, null, out, null, env);
    close(null);
    close(out);
    return pid;
}

int open_write(const fs::path &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_for_text(const fs::path &path, const std::string &text, std::chrono::seconds limit)
{
    const auto deadline = steady::now() + limit;
    while (steady::now() < deadline) {
        // The whole file is read again each time, so text that arrives in several writes is still
        // found.
        if (read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string make_temp_dir(const std::string &prefix)
{
    std::error_code failed;
    const fs::path base = fs::temp_directory_path(failed);
    if (failed)
        return "";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so pattern then holds the real name; removing the
    // directory is left to the caller.
    if (mkdtemp(pattern.data()) == nullptr)
        return "";
    return pattern;
}

std::string shown(const std::string &bytes)
{
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, so they print as two hex digits: 0xC3
    // becomes \xC3, and a tab \x09.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
