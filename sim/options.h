// kesta-sim's command line: how many modules it plays, and for each the
// module, the faults it shows, and where its records go (settings.h). Each
// option is one entry of a table, with its lines in --help; the faults'
// entries are theirs (faults.h).
//
// With --sockets N the options before any --socket apply to every module,
// a path among them (--link, --record, --report-line) with the socket's
// number after it; the options after --socket K apply to module K alone,
// paths as given.
#ifndef KESTA_SIM_OPTIONS_H
#define KESTA_SIM_OPTIONS_H

#include "settings.h"

#include <vector>

struct options {
    std::vector<socket_settings> sockets; // one for a lone module
    bool several = false;                 // --sockets given
    bool quiet = false;
    bool exit_on_eof = false;
};

// Fills `opt` from the command line; prints --help or --version and exits 0
// when asked.
// -1 (after a message on standard error) for an option it cannot use.
int parse_options(int argc, char **argv, options &opt);

#endif
