#include "junit_sink.h"

#include "junit.h"

#include <cstdio>
#include <set>

namespace {

struct junit_output final : pass_sink {
    std::string path;
    std::vector<kept_file> kept;
    junit_file file;
    std::set<int> told; // the sockets whose lost file has been said

    int start(const std::vector<run_facts> &sockets) override
    {
        std::vector<kept_file> others = kept;
        for (const run_facts &socket : sockets)
            others.push_back({"the port being tested", socket.port});
        std::string target;
        std::string why;
        if (replaceable(path, junit_mark, others, &target, &why) != 0) {
            std::fprintf(stderr, "kesta: cannot write %s: %s\n", path.c_str(), why.c_str());
            return -1;
        }
        if (junit_start(&file, target, sockets, &why) != 0) {
            std::fprintf(stderr, "kesta: %s\n", why.c_str());
            return -1;
        }
        return 0;
    }

    // Said once for each socket: a file that cannot be written now will not be later.
    int write(int socket)
    {
        std::string why;
        if (junit_append(&file, &why) == 0)
            return 0;
        if (told.insert(socket).second)
            std::fprintf(stderr, "kesta: %s\n", why.c_str());
        return -1;
    }

    int add_pass(const run_facts &run, int number, const pass_facts &pass) override
    {
        junit_add_pass(&file, run.socket, number, pass);
        return write(run.socket);
    }

    int no_pass(const run_facts &run) override
    {
        junit_add_error(&file, "no pass ran", "no pass ran");
        return write(run.socket);
    }

    // The file in its final form, once; a failure said unless a pass's
    // write already said one.
    int end() override
    {
        std::string why;
        const int status = file.started ? junit_write(&file, &why) : 0;
        if (status != 0 && told.empty())
            std::fprintf(stderr, "kesta: %s\n", why.c_str());
        junit_end(&file);
        return status;
    }
};

} // namespace

std::shared_ptr<pass_sink> junit_sink(const std::string &path, const std::vector<kept_file> &kept)
{
    auto sink = std::make_shared<junit_output>();
    sink->path = path;
    sink->kept = kept;
    return sink;
}
