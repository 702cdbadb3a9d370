// What one simulated module is told by the command line: the module it plays,
// the faults it shows, and where its records go. Each fault reads its own
// member of fault_settings (faults.cpp); each option is one sim_option entry.
#ifndef KESTA_SIM_SETTINGS_H
#define KESTA_SIM_SETTINGS_H

#include "module.h"

#include <string>
#include <utility>
#include <vector>

// A fault that comes at a rate (--fault-rate): each pass, the option's entry
// applied with `value` with this probability, for that pass alone.
struct rate_fault {
    std::string fault; // the fault's option name: "stuck"
    std::string value; // its value: "B=0"
    bool has_value = false;
    double rate = 0; // 0..1
};

struct fault_settings {
    long hangup_after = 0; // commands answered before the adapter vanishes; 0: never
    bool garbage = false;
    unsigned long garbage_seed = 0;
    bool flood = false;
    long stray_after = 0; // the command whose reply the byte follows; 0: none
    unsigned char stray_byte = '\n';
    int delay_ms = 0;
    int latency_ms = 0;
    // command text after '!' (up to ';'), and the reply body put in place of
    // its own, in the order given
    std::vector<std::pair<std::string, std::string>> replies;
    std::vector<rate_fault> rates; // in the order given
};

struct socket_settings {
    module_config module;
    fault_settings faults;
    std::string link_path;
    std::string record_path;
    std::string report_path;
    // Draws (analogue spread, faults at a rate) start from it; before any
    // --socket, socket K's is the one given plus K - 1.
    unsigned long seed = 0;
    double clock_rate = 1; // the module's hours for one of the wall's
};

// One option: its name and argument, how --help shows it, and what it does
// with its value for one module.
struct sim_option {
    const char *name;
    int argument;      // getopt's no_argument, required_argument, optional_argument
    const char *usage; // "--delay MS"
    const char *help;  // what it does, in lines apart by '\n'
    // null, or what was expected in place of the value given
    const char *(*apply)(socket_settings &s, const char *value);
};

// `text` as a whole decimal number low..high; -1 for anything else.
int parse_number(const char *text, long low, long high, long &value);
// `text` as a decimal number low..high, a fraction allowed (2.5); -1 for
// anything else.
int parse_decimal(const char *text, double low, double high, double &value);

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
