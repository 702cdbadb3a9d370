#include "log_sink.h"

#include "log_file.h"
#include "stop.h"
#include "text_escape.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

// How long a station's writer waits on the log at a try before it looks
// again at what the sockets handed it.
constexpr std::chrono::milliseconds one_try{200};

// "pass 2", or for a socket of a station "socket 3, pass 2, serial SN-17".
std::string record_name(const run_facts &run, int number, const pass_facts &pass)
{
    if (run.socket <= 0)
        return "pass " + std::to_string(number);
    std::string name = "socket " + std::to_string(run.socket) + ", pass " + std::to_string(number);
    if (!pass.serial.empty())
        name += ", serial " + shown_text(pass.serial);
    return name;
}

struct log_output final : pass_sink {
    std::string path;
    // The run's end: the one wait every record still in memory shares.
    std::optional<std::chrono::steady_clock::time_point> last_wait;

    int start(const std::vector<run_facts> &sockets) override
    {
        std::string why;
        if (open_log(path.c_str(), sockets.front().port.c_str(), &why) == 0)
            return 0;
        // A stop that ended the wait for a FIFO's reader is a stop, not a failure.
        if (!stop_requested())
            std::fprintf(stderr, "kesta: cannot open log %s: %s\n", path.c_str(), why.c_str());
        return -1;
    }

    // A write the log refused is told as it always was; every lost record,
    // whatever lost it, is then named with its pass.
    int lost(const run_facts &run, int number, const pass_facts &pass, const std::string &why,
             bool waited_out)
    {
        if (!waited_out)
            std::fprintf(stderr, "kesta: cannot write to log %s: %s\n", path.c_str(), why.c_str());
        std::fprintf(stderr, "kesta: record of %s not written to %s: %s\n",
                     record_name(run, number, pass).c_str(), path.c_str(), why.c_str());
        return -1;
    }

    int add_pass(const run_facts &run, int number, const pass_facts &pass) override
    {
        std::string why;
        bool waited_out = false;
        if (append_line(record_line(run, number, pass), &why, &waited_out) == 0)
            return 0;
        return lost(run, number, pass, why, waited_out);
    }

    int try_pass(const run_facts &run, int number, const pass_facts &pass, bool last) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (last && !last_wait)
            last_wait = now + log_wait;
        std::string why;
        bool waited_out = false;
        if (append_line_by(record_line(run, number, pass), last ? *last_wait : now + one_try, &why,
                           &waited_out) == 0)
            return 0;
        if (waited_out && !last && !stop_requested())
            return pass_later;
        return lost(run, number, pass, why, waited_out);
    }

    int no_pass(const run_facts &) override { return 0; }

    int end() override
    {
        close_log();
        return 0;
    }
};

} // namespace

std::shared_ptr<pass_sink> log_sink(const std::string &path)
{
    auto sink = std::make_shared<log_output>();
    sink->path = path;
    return sink;
}
