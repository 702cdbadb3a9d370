/*
 * Starts programs from a child_options description and follows them to their end, collecting
 * output, status, time or peak memory. start_child does the spawning for run_child, measure_child
 * and start_sim, which set up the descriptors beforehand and close their own copies afterwards.
 * run_child and measure_child also reap the child, whereas a pid returned by start_child or
 * start_sim has to go to wait_exit or stop_child later. Deadlines use the steady clock, so a
 * change of the system time does not move them. The remaining functions read files and lines, make
 * temporary directories and build command lines for such runs.
 */
#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program.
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
    for (const std::string &change : env) {
        // Without an '=', find gives npos and substr returns the whole change, so "NAME" is its
        // own name; the test after the loop then adds nothing back.
        const std::string name = change.substr(0, change.find('='));
        for (auto it = all.begin(); it != all.end();) {
            // Comparing the prefix alone would also hit longer names: HOME must match "HOME=/root"
            // but not "HOMEPAGE=x".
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

// The pointers lead into the given strings, which must stay alive and unmodified until the spawn
// is over.
std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> p;
    p.reserve(strings.size() + 1);
    for (const std::string &s : strings)
        p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

int exit_status_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Negative entries are skipped, so callers can pass descriptors that failed to open or were
// already retired as -1.
void close_all(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

} // namespace

pid_t start_child(const child_options &options)
{
    if (options.args.empty())
        return -1;
    // One descriptor serves each stream left at -1; it is open for both reading and writing, so it
    // suits input and output alike.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[] = {options.in, options.out, options.err};
    for (int fd = 0; fd < 3; ++fd) {
        // closed is -2, negative like the /dev/null default of -1, so it has to be tested first.
        if (streams[fd] == child_options::closed)
            posix_spawn_file_actions_addclose(&actions, fd);
        else
            posix_spawn_file_actions_adddup2(&actions, streams[fd] >= 0 ? streams[fd] : null, fd);
    }
    // A test harness may ignore SIGPIPE; an ignored signal is inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGPIPE stays out of the set when the child is to ignore it: resetting it to its default in
    // the child would undo the SIG_IGN it inherits.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        if (sig != SIGPIPE || !options.sigpipe_ignored)
            sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (!options.terminal.empty()) {
        // The first terminal a session leader opens becomes its controlling
        // terminal, and stays so once the descriptor is closed.
        flags |= POSIX_SPAWN_SETSID;
        // File actions run in the order they were added, after the new session exists. Descriptor
        // 3 lies above the standard streams, and opening it last matters because a source stream
        // may itself be number 3 and must be copied first.
        posix_spawn_file_actions_addopen(&actions, 3, options.terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_addclose(&actions, 3);
    }
    // The signal set and the new session take effect only through these flags.
    posix_spawnattr_setflags(&attributes, flags);
    struct sigaction previous {};
    // An ignored signal stays ignored across exec, so this process ignores SIGPIPE just for the
    // spawn and puts the previous handling back afterwards.
    if (options.sigpipe_ignored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
    }
    std::vector<char *> argv = pointers(options.args);
    // Kept in a local because envp points into it; with an empty env the child gets environ
    // itself.
    const std::vector<std::string> changed = environment_with(options.env);
    std::vector<char *> envp = pointers(changed);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                    options.env.empty() ? environ : envp.data()) != 0)
        pid = -1;
    if (options.sigpipe_ignored)
        sigaction(SIGPIPE, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    return pid;
}

int wait_exit(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = steady::now() + limit;
    for (;;) {
        int status = 0;
        // A result of 0 means still running. Polling every 5 ms, not blocking, is what makes the
        // limit possible.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return exit_status_of(status);
        if (r < 0)
            return -1;
        if (steady::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind; its status is dropped in
            // favour of -1.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int stop_child(pid_t pid, std::chrono::seconds limit)
{
    // Guards kill against the -1 of a failed start, which would signal every process it may reach.
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    return wait_exit(pid, limit);
}

child_run run_child(const child_options &options, const std::string &input,
                    std::chrono::seconds limit)
{
    child_run result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close_all({in[0], in[1]});
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close_all({in[0], in[1], out[0], out[1]});
        return result;
    }
    // Works on a copy: only the three streams are replaced, while env, terminal and
    // sigpipe_ignored still hold for the child.
    child_options piped = options;
    piped.in = in[0];
    piped.out = out[1];
    piped.err = err[1];
    // Taken before the spawn, so both the limit and the reported seconds include the start itself.
    const auto start = steady::now();
    const pid_t pid = start_child(piped);
    // A write end left open here would keep the loop below from ever seeing the end of the
    // outputs.
    close_all({in[0], out[1], err[1]});
    if (pid < 0) {
        close_all({in[1], out[0], err[0]});
        return result;
    }
    // The input is a few bytes: it fits the pipe, and the child reads it
    // when it pleases (or never: no SIGPIPE for the test then).
    std::signal(SIGPIPE, SIG_IGN);
    const ssize_t written = write(in[1], input.data(), input.size());
    (void)written;
    // The child sees the end of its input only once this last write end is closed.
    close(in[1]);

    const auto give_up = start + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - steady::now()).count();
        // left is what remains of the whole limit, cut to whole milliseconds. Output that keeps
        // coming does not extend it.
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // The hang-up alone is not the end of the data: reading goes on until read returns 0
            // or fails, and only then is the stream retired.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // Both poll and close_all pass over -1, so a finished stream is neither polled
                    // nor closed twice.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    close_all({fds[0].fd, fds[1].fd});
    if (killed) {
        // Only reaps: status keeps its initial -1, which tells the caller of the overrun.
        waitpid(pid, nullptr, 0);
    } else {
        // Both outputs closed: the child has ended, or is about to.
        const auto left = std::chrono::ceil<std::chrono::seconds>(give_up - steady::now());
        // Rounded up and never below one second, so a child that closed its outputs at the last
        // moment can still exit normally: 1.2 s left allows 2 s, and nothing left allows 1 s.
        result.status = wait_exit(pid, std::max(left, std::chrono::seconds(1)));
    }
    result.seconds = std::chrono::duration<double>(steady::now() - start).count();
    return result;
}

child_figures measure_child(std::vector<std::string> args, const std::string &in,
                            const fs::path &out)
{
    child_figures f;
    // An empty or unreadable path gives -1, which start_child turns into /dev/null.
    const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = open_write(out);
    const auto start = steady::now();
    const pid_t pid = start_child({std::move(args), {}, in_fd, out_fd, -1});
    close_all({in_fd, out_fd});
    if (pid > 0) {
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of the child it reaps, so earlier children do not mix into the
        // peak. It waits without a limit.
        wait4(pid, &status, 0, &usage);
        f.wall_s = std::chrono::duration<double>(steady::now() - start).count();
        f.max_rss_kb = usage.ru_maxrss;
        f.status = exit_status_of(status);
    }
    return f;
}

pid_t start_sim(const std::vector<std::string> &args, int err, std::chrono::seconds limit,
                std::string *device)
{
    // Cleared first, because an empty device is how failure is recognised below.
    device->clear();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // Only args is given, so standard input stays at -1 and comes from /dev/null.
    child_options options{args};
    options.out = out[1];
    options.err = err;
    const pid_t pid = start_child(options);
    close(out[1]);
    // The simulator is the pipe's only writer: if it ends before naming its
    // device, the read sees the end of the pipe at once.
    if (pid > 0)
        *device = read_line(out[0], limit);
    close(out[0]);
    // Covers silence until the limit, an early end and an empty first line. Stopping the child
    // here also reaps it, so the caller has nothing to clean up after -1.
    if (pid > 0 && device->empty()) {
        stop_child(pid);
        return -1;
    }
    return pid;
}

std::string read_line(int fd, std::chrono::seconds limit)
{
    std::string line;
    const auto deadline = steady::now() + limit;
    while (steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Short waits let the loop look at its deadline even when nothing arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        // One byte per read, so that nothing beyond the newline is taken from fd.
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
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
        // Looks at the whole content anew, so text split over several writes is found too. A limit
        // of zero returns false without looking.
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
    // The X's are overwritten with the chosen letters, which makes pattern the path to return. The
    // caller removes the directory.
    if (mkdtemp(pattern.data()) == nullptr)
        return "";
    return pattern;
}

std::string program_on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        // min turns npos into the length for the last entry. With "/a:/b", at 0 ends at 2 and
        // tries /a, at 3 ends at 5 and tries /b, and at 6 the loop is over; the first hit wins.
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

std::vector<std::string> chromium_args(const std::string &chromium, const fs::path &profile)
{
    // Each element reaches the program as one argument with no shell between, so a profile path
    // with spaces needs no quoting.
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string()};
    // The effective user counts here, not the one who logged in.
    if (geteuid() == 0)
        args.emplace_back("--no-sandbox");
    return args;
}
