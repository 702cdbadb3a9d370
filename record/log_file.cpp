#include "log_file.h"

#include "log_backend.h"
#include "log_wait.h"

namespace {

// The one log of the process.
struct open_log_file {
    std::string path;                // "" while no log is open
    log_handle kept = no_log_handle; // a stream; a file is opened by name
    bool stream_torn = false;
    std::string error;
};

open_log_file log_file;

int failed(const std::string &why)
{
    log_file.error = why;
    return -1;
}

// The log opened for records; a reader not there yet is waited for.
int open_when_read(const char *path, log_handle *h)
{
    const auto deadline = std::chrono::steady_clock::now() + log_wait;
    for (;;) {
        std::string why;
        const int opened = log_try_open(path, true, h, &why);
        if (opened < 0)
            return failed(why);
        if (opened == 0)
            return 0;
        if (pause_before_retry(deadline, log_file.error, "no program read it within", "its reader"))
            return -1;
    }
}

} // namespace

int open_log(const char *path, const char *port)
{
    close_log();
    if (log_is_the_port(path, port))
        return failed("it is the port being tested");
    log_handle h = no_log_handle;
    if (open_when_read(path, &h) != 0)
        return -1;
    log_kind kind = log_kind::file;
    std::string why;
    if (log_kind_of(h, &kind, &why) != 0 || kind != log_kind::stream)
        log_close(h);
    else
        log_file.kept = h;
    if (!why.empty())
        return failed(why);
    if (kind == log_kind::terminal)
        return failed("it is a terminal");
    log_file.path = path;
    return 0;
}

int append_line(const std::string &line)
{
    if (log_file.path.empty())
        return failed("no log is open");
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + log_wait;
    log_handle h = log_file.kept;
    if (h == no_log_handle && log_try_open(log_file.path.c_str(), false, &h, &why) != 0)
        return failed(why);
    const int result = log_append(h, &log_file.stream_torn, line, deadline, &why);
    if (h != log_file.kept)
        log_close(h);
    return result == 0 ? 0 : failed(why);
}

void close_log()
{
    if (log_file.kept != no_log_handle)
        log_close(log_file.kept);
    log_file.kept = no_log_handle;
    log_file.stream_torn = false;
    log_file.path.clear();
}

const char *log_error()
{
    return log_file.error.c_str();
}
