#include "log_file.h"

#include "failure.h"
#include "log_backend.h"
#include "log_wait.h"

#include <mutex>

namespace {

// The one log of the process, shared by every socket of a run: each call
// holds held_by_one for as long as it works on the log, so one record goes
// out whole before the next, whichever thread writes it. Between processes
// the platform's lock on the file does the same (log_append).
struct open_log_file {
    std::string path;                // "" while no log is open
    log_handle kept = no_log_handle; // a stream; a file is opened by name
    bool stream_torn = false;
};

open_log_file log_file;
std::mutex held_by_one;

// The log opened for records; a reader not there yet is waited for.
int open_when_read(const char *path, log_handle *h, std::string *why)
{
    const auto deadline = std::chrono::steady_clock::now() + log_wait;
    for (;;) {
        const int opened = log_try_open(path, true, h, why);
        if (opened != log_not_yet)
            return opened;
        const int paused =
            pause_before_retry(deadline, why, "no program read it within", "its reader");
        if (paused != 0)
            return paused;
    }
}

void close_held_log()
{
    if (log_file.kept != no_log_handle)
        log_close(log_file.kept);
    log_file.kept = no_log_handle;
    log_file.stream_torn = false;
    log_file.path.clear();
}

} // namespace

int open_log(const char *path, const char *port, std::string *why)
{
    const std::lock_guard<std::mutex> one(held_by_one);
    close_held_log();
    if (log_is_the_port(path, port))
        return failed(why, "it is the port being tested");
    log_handle h = no_log_handle;
    if (open_when_read(path, &h, why) != 0)
        return -1;
    log_kind kind = log_kind::file;
    const int known = log_kind_of(h, &kind, why);
    if (known == 0 && kind == log_kind::stream) {
        log_file.kept = h;
    } else {
        log_close(h);
        if (known != 0)
            return -1;
        if (kind == log_kind::terminal)
            return failed(why, "it is a terminal");
    }
    log_file.path = path;
    return 0;
}

int append_line(const std::string &line, std::string *why, bool *waited_out)
{
    return append_line_by(line, std::chrono::steady_clock::now() + log_wait, why, waited_out);
}

int append_line_by(const std::string &line, std::chrono::steady_clock::time_point deadline,
                   std::string *why, bool *waited_out)
{
    const std::lock_guard<std::mutex> one(held_by_one);
    if (log_file.path.empty())
        return failed(why, "no log is open");
    log_handle h = log_file.kept;
    if (h == no_log_handle && log_try_open(log_file.path.c_str(), false, &h, why) != 0)
        return -1;
    const int result = log_append(h, &log_file.stream_torn, line, deadline, why);
    if (h != log_file.kept)
        log_close(h);
    if (waited_out != nullptr)
        *waited_out = result == log_waited_out;
    return result == 0 ? 0 : -1;
}

void close_log()
{
    const std::lock_guard<std::mutex> one(held_by_one);
    close_held_log();
}
