// kesta-sim's command line: the module it plays, the faults it shows, and
// where its records go. Each option is one entry of a table, with its lines
// in --help; the faults' entries are theirs (faults.h).
#ifndef KESTA_SIM_OPTIONS_H
#define KESTA_SIM_OPTIONS_H

#include "module.h"

#include <string>

struct options {
    module_config module;
    std::string link_path;
    std::string record_path;
    std::string report_path;
    bool quiet = false;
    bool exit_on_eof = false;
};

// One option: its name and argument, how --help shows it, and what it does
// with its value.
struct sim_option {
    const char *name;
    int argument;      // getopt's no_argument, required_argument, optional_argument
    const char *usage; // "--delay MS"
    const char *help;  // what it does, in lines apart by '\n'
    // null, or what was expected in place of the value given
    const char *(*apply)(options &o, const char *value);
};

// Fills `opt` from the command line; prints --help or --version and exits 0
// when asked.
// -1 (after a message on standard error) for an option it cannot use.
int parse_options(int argc, char **argv, options &opt);

// `text` as a whole decimal number low..high; -1 for anything else.
int parse_number(const char *text, long low, long high, long &value);

// A value low..high into `field`, for an option's apply: null, or `expected`.
template <typename T>
const char *option_number(const char *text, long low, long high, T &field, const char *expected)
{
    long v = 0;
    if (parse_number(text, low, high, v) < 0)
        return expected;
    field = static_cast<T>(v);
    return nullptr;
}

#endif
