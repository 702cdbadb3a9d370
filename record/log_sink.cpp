#include "log_sink.h"

#include "log_file.h"
#include "stop.h"

#include <cstdio>

namespace {

struct log_output final : pass_sink {
    std::string path;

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

    int add_pass(const run_facts &run, int number, const pass_facts &pass) override
    {
        std::string why;
        bool waited_out = false;
        if (append_line(record_line(run, number, pass), &why, &waited_out) == 0)
            return 0;
        // A write the log refused is told as it always was; every lost
        // record, whatever lost it, is then named with its pass.
        if (!waited_out)
            std::fprintf(stderr, "kesta: cannot write to log %s: %s\n", path.c_str(), why.c_str());
        std::fprintf(stderr, "kesta: record of pass %d not written to %s: %s\n", number,
                     path.c_str(), why.c_str());
        return -1;
    }

    int no_pass(const run_facts &) override { return 0; }

    void end() override { close_log(); }
};

} // namespace

std::shared_ptr<pass_sink> log_sink(const std::string &path)
{
    auto sink = std::make_shared<log_output>();
    sink->path = path;
    return sink;
}
