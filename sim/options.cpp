/*
 * Turns the command line into one socket_settings per module, and prints the help from the same
 * tables that define the options. An entry with an apply function changes a module's settings; one
 * without is handled by name in apply_general. parse_options works in two rounds: it first reads
 * the whole line, trying each module option on scratch settings and listing it with the socket it
 * is for, then replays the list on every socket. The replay waits because the number of sockets
 * and the seed they start from must be settled first. A bad option ends the parse with a message
 * on standard error.
 */
#include "options.h"
#include "faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// What --help says before the options.
const char help_preamble[] =
    "Usage: kesta-sim [options]\n"
    "\n"
    "Simulates kesta's I/O module on a pseudo-terminal. The first line on standard\n"
    "output is the device to give kesta (kesta DEVICE); the wire trace goes to\n"
    "standard error. Serves any number of passes until stopped (SIGINT, SIGTERM,\n"
    "SIGHUP), and keeps the device open itself, so kesta may close and reopen it.\n"
    "\n"
    "Replies: ack '!' CR; module ID and port readings '!' + 3 digits + CR;\n"
    "software version '!' + 3 digits; analogue reading '!' + 4 digits.\n"
    "A refused or unknown command is answered '?' CR: kesta reads one byte more\n"
    "after a first byte other than '!', so those two bytes leave nothing unread.\n"
    "When kesta closes the device, reply bytes it left unread are discarded, as\n"
    "a closed serial port drops them.\n"
    "\n"
    "With --sockets N it plays N modules at once, each on its own device, and the\n"
    "first N lines on standard output are their devices, one a line, socket 1\n"
    "first; each trace line of a module carries its socket: [2]. Options before\n"
    "any --socket apply to every module (a --link, --record or --report-line path\n"
    "with the socket's number after it: --link /tmp/fix gives /tmp/fix1 ...);\n"
    "options after --socket K apply to module K alone (paths as given).\n";

// KESTA_VERSION must be a string literal from the build, since it is joined to its neighbours at
// compile time.
const char version_text[] = "kesta-sim " KESTA_VERSION "\n"
                            "Copyright (C) 2026 The kesta developers\n"
                            "License MIT: <https://opensource.org/licenses/MIT>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

void print_help();
void print_version();

// Takes any text, so it always returns null, which to the callers of an apply function means the
// value was accepted.
const char *set_text(std::string &field, const char *text)
{
    field = text;
    return nullptr;
}

// N, or MEAN:SD: a fixed reading, or a spread about it.
const char *analogue_at(socket_settings &o, const char *text)
{
    const std::string value = text;
    // "512:2.5" splits into "512" and "2.5". Without a colon the first part is the whole text and
    // sd stays 0; "512:" fails, as its second part is empty.
    const std::size_t colon = value.find(':');
    int mean = 0;
    double sd = 0;
    if (option_number(value.substr(0, colon).c_str(), 0, 9999, mean, "") != nullptr ||
        (colon != std::string::npos && parse_decimal(value.c_str() + colon + 1, 0, 9999, sd) < 0))
        return "N or N:SD, N 0..9999, SD 0..9999";
    // Set only once both parts are good, and both together: a later --analogue 600 also cancels
    // the spread of an earlier --analogue 512:3.
    o.module.analogue0 = mean;
    o.module.analogue_sd = sd;
    return nullptr;
}

// Each apply returns null when it took the value, or the words that follow "expected" in the error
// message. It runs more than once for one option, on the trial and then on each socket it is for,
// so it must touch nothing but the settings it is given.
const sim_option module_options[] = {
    {"id", required_argument, "--id N", "module ID, 0..999 (default 123)",
     [](socket_settings &o, const char *t) {
         return option_number(t, 0, 999, o.module.id, "0..999");
     }},
    {"software-version", required_argument, "--software-version N",
     "software version, 0..999 (default 12)",
     [](socket_settings &o, const char *t) {
         return option_number(t, 0, 999, o.module.software_version, "0..999");
     }},
    {"analogue", required_argument, "--analogue N[:SD]",
     "reading of analogue channel 0, 0..9999 (default 512);\n"
     "with :SD (0..9999, 2.5 allowed) each reading is drawn\n"
     "from a normal spread of SD about N (see --seed)",
     analogue_at},
    {"drift", required_argument, "--drift PER_HOUR",
     "channel 0's mean moves by PER_HOUR (-9999..9999, 0.5\n"
     "allowed) an hour of the module's time since its start",
     [](socket_settings &o, const char *t) -> const char * {
         // The return type is spelled out because a string literal and nullptr would deduce two
         // different types.
         if (parse_decimal(t, -9999, 9999, o.module.drift_per_hour) < 0)
             return "a number -9999..9999";
         return nullptr;
     }},
    {"clock-rate", required_argument, "--clock-rate R",
     "the module's time runs R times as fast as the wall's\n"
     "(0.001..1000000, default 1): --clock-rate 3600 makes\n"
     "a second an hour, for --drift",
     [](socket_settings &o, const char *t) -> const char * {
         if (parse_decimal(t, 0.001, 1000000, o.clock_rate) < 0)
             return "a number 0.001..1000000";
         return nullptr;
     }},
    {"seed", required_argument, "--seed N",
     "where the draws of --analogue N:SD and --fault-rate\n"
     "start, 0..4294967295 (default: a new one each run,\n"
     "in the trace), so a run can be made again; before\n"
     "any --socket, socket K's seed is N + K - 1",
     [](socket_settings &o, const char *t) {
         return option_number(t, 0, 4294967295L, o.seed, "0..4294967295");
     }},
};

// The options without an apply are the simulator's as a whole, taken in
// parse_options by name.
const sim_option output_options[] = {
    {"link", required_argument, "--link PATH",
     "also make a symbolic link PATH to the device\n"
     "(removed on exit)",
     [](socket_settings &o, const char *t) { return set_text(o.link_path, t); }},
    {"record", required_argument, "--record FILE", "write every byte received from kesta to FILE",
     [](socket_settings &o, const char *t) { return set_text(o.record_path, t); }},
    {"report-line", required_argument, "--report-line FILE",
     "write the line setting kesta applied to FILE, one\n"
     "line per session (from the device's first opening\n"
     "to its last closing), taken when the session's first\n"
     "byte arrives, in stty's words: 115200 8N1 -crtscts ...",
     [](socket_settings &o, const char *t) { return set_text(o.report_path, t); }},
    {"quiet", no_argument, "--quiet", "no wire trace", nullptr},
    {"exit-on-eof", no_argument, "--exit-on-eof", "exit when standard input reaches its end",
     nullptr},
    {"help", no_argument, "--help", "this text", nullptr},
    {"version", no_argument, "--version", "the simulator's version and licence", nullptr},
};

// Neither has an apply, since they decide which modules exist and which one the following options
// reach; apply_general takes both.
const sim_option station_options[] = {
    {"sockets", required_argument, "--sockets N",
     "play N modules at once (1..1000), each on its own\n"
     "device, as the sockets of one station; the devices\n"
     "are the first N lines on standard output",
     nullptr},
    {"socket", required_argument, "--socket K",
     "the options after it, up to the next --socket,\n"
     "apply to socket K (1..N) alone",
     nullptr},
};

// Every option, in --help's order: the module, its faults, the output, the
// station.
std::vector<sim_option> all_options()
{
    // An entry's place in this list becomes its getopt code, so parse_options builds the list once
    // and looks entries up in that same copy.
    std::vector<sim_option> all(std::begin(module_options), std::end(module_options));
    const std::vector<sim_option> faults = fault_options();
    all.insert(all.end(), faults.begin(), faults.end());
    all.insert(all.end(), std::begin(output_options), std::end(output_options));
    all.insert(all.end(), std::begin(station_options), std::end(station_options));
    return all;
}

// An option's lines in --help: its usage, then what it does from column 25.
std::string help_lines(const sim_option &o)
{
    constexpr std::size_t column = 25;
    std::string text = "  " + std::string(o.usage);
    // "  --id N" has 8 characters and is filled up to 25; a usage too long for the column still
    // gets one space before its help.
    text.resize(std::max(text.size() + 1, column), ' ');
    for (const char *line = o.help;;) {
        // Each line but the last ends in a newline and is followed by the indent of the next; the
        // piece without one is the last and ends the loop.
        const char *end = std::strchr(line, '\n');
        if (end == nullptr)
            return text + line + "\n";
        text.append(line, end) += "\n" + std::string(column, ' ');
        line = end + 1;
    }
}

// A template because the tables here are arrays while fault_options() returns a vector.
template <typename List> std::string help_section(const char *title, const List &list)
{
    std::string text = std::string("\n") + title + "\n";
    for (const sim_option &o : list)
        text += help_lines(o);
    return text;
}

// The sections are named here one by one, apart from all_options, so a new table has to be added
// in both places to be parsed and shown.
void print_help()
{
    std::fputs((help_preamble + help_section("Module:", module_options) +
                help_section("Faults (combine as you like):", fault_options()) +
                help_section("Output:", output_options) +
                help_section("Several modules:", station_options))
                   .c_str(),
               stdout);
}

void print_version()
{
    std::fputs(version_text, stdout);
}

// Codes from 256 up cannot be mistaken for a character such as the '?' getopt_long returns for an
// error, nor for the -1 that ends the options.
constexpr int first_code = 256; // getopt's code for option_table[0]

} // namespace

// Returns 0 with the number in value, or -1 with value untouched. The whole text must be used up,
// so "12x" fails, but strtol itself lets leading blanks and a plus sign through.
int parse_number(const char *text, long low, long high, long &value)
{
    if (text == nullptr)
        return -1;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise pass
    // for one of its own.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return -1;
    value = v;
    return 0;
}

// Like parse_number, leaves value alone on failure, but is stricter about the text: "1e3" is
// refused even where 1000 is in range. The range test is written as a negated "inside", because
// every comparison with a nan is false and a nan would slip through a test for "outside".
int parse_decimal(const char *text, double low, double high, double &value)
{
    // strtod would skip leading blanks and accept a plus sign, so these are stopped beforehand.
    if (text == nullptr || *text == '\0' || std::strchr(" \t\n+", *text) != nullptr)
        return -1;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // No hex, no exponent, no inf or nan: plain digits with a point.
    if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high) ||
        std::strspn(text, "-0123456789.") != std::strlen(text))
        return -1;
    value = v;
    return 0;
}

namespace {

// An option for the modules, as given: its entry, its value, and the socket
// it is for (0: every one).
struct given {
    // Points into the table in parse_options, which must outlive the list and not be resized.
    const sim_option *entry;
    std::string value;
    // Tells an option without an argument, whose apply gets null, from one given an empty text.
    bool has_value;
    long socket;
};

const char *apply(const given &g, socket_settings &s)
{
    return g.entry->apply(s, g.has_value ? g.value.c_str() : nullptr);
}

// The simulator's own options, `current` the socket of the last --socket
// (0 before any); -1 after a message for one it cannot use.
int apply_general(const sim_option &entry, const char *value, options &opt, long &sockets,
                  long &current)
{
    const std::string name = entry.name;
    // --help and --version act where they stand: a bad option before them has already ended the
    // parse, and anything after them is not looked at.
    if (name == "help") {
        print_help();
        std::exit(0);
    }
    if (name == "version") {
        print_version();
        std::exit(0);
    }
    // Handled before the test of current below, so that --socket can be given again to move on to
    // another module. K is held only to 1..1000 here; parse_options compares it with N at the end.
    if (name == "socket") {
        if (parse_number(value, 1, 1000, current) < 0) {
            std::fprintf(stderr, "kesta-sim: --socket '%s': expected 1..1000 (see --help)\n",
                         value);
            return -1;
        }
        return 0;
    }
    if (current != 0) {
        std::fprintf(stderr,
                     "kesta-sim: --%s is for the whole simulator: give it before --socket\n",
                     entry.name);
        return -1;
    }
    if (name == "sockets") {
        if (parse_number(value, 1, 1000, sockets) < 0) {
            std::fprintf(stderr, "kesta-sim: --sockets '%s': expected 1..1000 (see --help)\n",
                         value);
            return -1;
        }
        // Set even for --sockets 1, so that a single module asked for this way also gets its
        // number on shared paths.
        opt.several = true;
    } else if (name == "quiet") {
        opt.quiet = true;
    } else if (name == "exit-on-eof") {
        opt.exit_on_eof = true;
    }
    return 0;
}

// An empty path means the option was not given and must stay empty; with a number added it would
// become a file name such as "1".
void number_path(std::string &path, long socket)
{
    if (!path.empty())
        path += std::to_string(socket);
}

} // namespace

// Returns 0 with opt.sockets filled, or -1 after a message. The sockets are filled only after
// every check has passed, though flags such as opt.quiet may already be set when it fails.
int parse_options(int argc, char **argv, options &opt)
{
    const std::vector<sim_option> table = all_options();
    const std::size_t count = table.size();
    // One entry more than the options: getopt_long finds the end of the array by an entry of
    // zeros.
    std::vector<option> longs(count + 1, option{});
    std::vector<given> list;
    long sockets = 1;
    long current = 0; // the socket of --socket K, 0 before any
    long highest = 0;
    for (std::size_t i = 0; i < count; ++i)
        longs[i] = {table[i].name, table[i].argument, nullptr, first_code + static_cast<int>(i)};
    for (;;) {
        const int c = getopt_long(argc, argv, "", longs.data(), nullptr);
        if (c == -1)
            break;
        // getopt_long has already printed what was wrong, an unknown option or a missing argument,
        // so only the pointer to --help is added.
        if (c < first_code || c >= first_code + static_cast<int>(count)) {
            std::fputs("kesta-sim: see --help\n", stderr);
            return -1;
        }
        const sim_option &entry = table[static_cast<std::size_t>(c - first_code)];
        if (entry.apply == nullptr) {
            if (apply_general(entry, optarg, opt, sockets, current) < 0)
                return -1;
            // The largest K is kept, not the last: with --socket 3 followed by --socket 1 it is
            // still 3 that must exist.
            highest = std::max(highest, current);
            continue;
        }
        given g{&entry, optarg != nullptr ? optarg : "", optarg != nullptr, current};
        // Tried at once on a module of its own, so a bad value is named where
        // it stands.
        socket_settings trial;
        if (const char *expected = apply(g, trial)) {
            std::fprintf(stderr, "kesta-sim: --%s '%s': expected %s (see --help)\n", entry.name,
                         optarg, expected);
            return -1;
        }
        list.push_back(g);
    }
    if (optind < argc) {
        std::fprintf(stderr, "kesta-sim: unexpected argument '%s' (see --help)\n", argv[optind]);
        return -1;
    }
    // With --sockets 4, --socket 5 stops here; a --socket without any --sockets does too, even for
    // K = 1.
    if (highest > 0 && (!opt.several || highest > sockets)) {
        std::fprintf(stderr, "kesta-sim: --socket %ld: %s (see --help)\n", highest,
                     opt.several ? "there are not that many sockets" : "needs --sockets N");
        return -1;
    }
    socket_settings first;
    // One seed is drawn for the whole run as the default, and a --seed in the list replaces it
    // during the replay.
    first.seed = std::random_device{}();
    opt.sockets.assign(static_cast<std::size_t>(sockets), first);
    for (long k = 1; k <= sockets; ++k) {
        socket_settings &s = opt.sockets[static_cast<std::size_t>(k - 1)];
        // Replayed in the order given, so when an option that sets a single value is repeated, the
        // last one wins.
        for (const given &g : list)
            if (g.socket == 0)
                apply(g, s);
        // Must come between the two replays: only what the shared options set is numbered and
        // shifted, and values after --socket K stay as given. With --seed 100, sockets 1 to 3 get
        // 100, 101 and 102; with --seed 4294967295, socket 2 wraps round to 0.
        if (opt.several) {
            number_path(s.link_path, k);
            number_path(s.record_path, k);
            number_path(s.report_path, k);
            // Sockets told one seed draw apart: no two fixtures read alike.
            s.seed = (s.seed + static_cast<unsigned long>(k - 1)) & 0xFFFFFFFFUL;
        }
        // A module's own options come last and so override the shared ones: --id 5 --sockets 2
        // --socket 2 --id 9 gives socket 1 the ID 5 and socket 2 the ID 9.
        for (const given &g : list)
            if (g.socket == k)
                apply(g, s);
    }
    return 0;
}
