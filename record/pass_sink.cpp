/*
 * Passes a run's steps to its sinks in turn and folds their results into one status.
 */
#include "pass_sink.h"

int start_sinks(const pass_sinks &sinks, const std::vector<run_facts> &sockets)
{
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (sinks[i]->start(sockets) == 0)
            continue;
        // The sink that failed is not ended: if sink 2 fails, i-- ends 1, then 0.
        while (i-- > 0)
            sinks[i]->end();
        return -1;
    }
    return 0;
}

int sink_pass(const pass_sinks &sinks, const run_facts &run, int number, const pass_facts &pass)
{
    int status = 0;
    // A failure does not stop the round, and a later success keeps the -1.
    for (const auto &sink : sinks)
        status = sink->add_pass(run, number, pass) != 0 ? -1 : status;
    return status;
}

int sink_no_pass(const pass_sinks &sinks, const run_facts &run)
{
    int status = 0;
    for (const auto &sink : sinks)
        status = sink->no_pass(run) != 0 ? -1 : status;
    return status;
}

int end_sinks(const pass_sinks &sinks)
{
    int status = 0;
    for (auto sink = sinks.rbegin(); sink != sinks.rend(); ++sink)
        status = (*sink)->end() != 0 ? -1 : status;
    return status;
}
