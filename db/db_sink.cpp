/*
 * Turns the events of a run into work for one background forwarder. db_sink only stores the
 * argument and the log's path; start reads the connection and starts the forwarder. add_pass
 * ignores the record it is given, since the forwarder reads the log itself, and end finishes the
 * forwarder and prints its tally.
 */
#include "db_sink.h"

#include "connection.h"
#include "db_commands.h"
#include "forward.h"
#include "stop.h"
#include "text_escape.h"

#include <cstdio>

namespace {

struct db_output final : pass_sink {
    std::string argument;
    std::string log;
    std::string connection;
    forwarder sender;

    int start(const std::vector<run_facts> &) override
    {
        std::string why;
        std::string note;
        const int read = connection_from_argument(argument, &connection, &note, &why);
        if (!note.empty())
            std::fprintf(stderr, "kesta: %s\n", shown_controls(note).c_str());
        // The forwarder starts only on a connection that was read. why then carries the words of
        // whichever step failed, printed masked because they may quote the connection.
        if (read != 0 || forwarder_start(&sender, log, connection, db_timeout_s, &why) != 0) {
            std::fprintf(stderr, "kesta: the database cannot be used: %s\n",
                         shown_controls(masked(why, connection)).c_str());
            return -1;
        }
        if (!why.empty())
            std::fprintf(stderr, "kesta: the database did not answer (%s): records wait in %s\n",
                         shown_controls(why).c_str(), log.c_str());
        return 0;
    }

    // A record the log refused leaves nothing new for the forwarder to find.
    int add_pass(const run_facts &, int, const pass_facts &) override
    {
        forwarder_nudge(&sender);
        return 0;
    }

    int no_pass(const run_facts &) override { return 0; }

    int end() override
    {
        say_forward_tally(forwarder_finish(&sender, stop_requested()), log);
        return 0;
    }
};

} // namespace

std::shared_ptr<pass_sink> db_sink(const std::string &argument, const std::string &log)
{
    auto sink = std::make_shared<db_output>();
    sink->argument = argument;
    sink->log = log;
    return sink;
}
