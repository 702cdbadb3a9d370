// kesta-sim's command line: the module it plays, the faults it shows, and
// where its records go. The text of --help documents every option.
#ifndef KESTA_SIM_OPTIONS_H
#define KESTA_SIM_OPTIONS_H

#include "module.h"

#include <string>

struct options {
    module_config module;
    std::string link_path;
    std::string record_path;
    std::string report_path;
    bool flood = false;
    bool quiet = false;
    bool exit_on_eof = false;
    bool garbage = false;
    unsigned long garbage_seed = 0;
    int delay_ms = 0;
    int latency_ms = 0;
    long stray_after = 0;
    unsigned char stray_byte = '\n';
    long hangup_after = 0;
};

// Fills `opt` from the command line; prints --help or --version and exits 0
// when asked.
// -1 (after a message on standard error) for an option it cannot use.
int parse_options(int argc, char **argv, options &opt);

// The faults in force, in words, for the trace's first lines.
std::string faults_summary(const options &opt);

#endif
