/*
 * Reads the command line into one socket_settings per module and a few switches for the whole
 * simulator. Tables of options feed both the parser and the --help text. Options with an apply
 * function are tried and queued as they are read, and the real settings are filled only after the
 * whole line has been accepted, because --sockets may come after options that apply to every
 * module. Each socket then gets the shared options first and its own last, so its own can replace
 * them.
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

const char version_text[] = "kesta-sim " KESTA_VERSION "\n"
                            "Copyright (C) 2026 The kesta developers\n"
                            "License MIT: <https://opensource.org/licenses/MIT>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

void print_help();
void print_version();

// Null is the answer for a value that was taken. text must not be null, which holds because the
// entries that use this all require an argument.
const char *set_text(std::string &field, const char *text)
{
    field = text;
    return nullptr;
}

// An apply returns null when it took the value, or else the words parse_options prints after
// "expected". The ones here write only to the settings they are handed, so one entry can be run on
// a trial and then again on several sockets.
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
    {"analogue", required_argument, "--analogue N",
     "reading of analogue channel 0, 0..9999 (default 512)",
     [](socket_settings &o, const char *t) {
         return option_number(t, 0, 9999, o.module.analogue0, "0..9999");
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

// With no apply, both go to apply_general, which knows them by name, so a name changed here must
// be changed there too.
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
    // Pads to column 25, or by one space when the usage is already that long. "  --id N" is 8
    // characters and gets 17 spaces.
    text.resize(std::max(text.size() + 1, column), ' ');
    // Each newline in the help text starts a new line indented to the same column; the piece after
    // the last newline ends the loop.
    for (const char *line = o.help;;) {
        const char *end = std::strchr(line, '\n');
        if (end == nullptr)
            return text + line + "\n";
        text.append(line, end) += "\n" + std::string(column, ' ');
        line = end + 1;
    }
}

// A template, so that the arrays above and the list from fault_options() can both be passed.
template <typename List> std::string help_section(const char *title, const List &list)
{
    std::string text = std::string("\n") + title + "\n";
    for (const sim_option &o : list)
        text += help_lines(o);
    return text;
}

void print_help()
{
    // The joined text is a temporary that lives until fputs returns, so the pointer from c_str()
    // stays valid for the call.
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

// Starting above every character code keeps an option's code apart from the '?' that getopt_long
// returns for an error. The third entry, for example, gets 258.
constexpr int first_code = 256; // getopt's code for option_table[0]

} // namespace

// value is written only on success, so a caller's default or earlier number survives a bad text.
int parse_number(const char *text, long low, long high, long &value)
{
    if (text == nullptr)
        return -1;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // end == text means there were no digits, and a character left at end means trailing text, as
    // in 12x. Leading blanks and a sign are accepted, as strtol skips them.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return -1;
    value = v;
    return 0;
}

namespace {

// An option for the modules, as given: its entry, its value, and the socket
// it is for (0: every one).
struct given {
    // Points into the table in parse_options, which must outlive the list and must not grow while
    // the list is in use.
    const sim_option *entry;
    std::string value;
    // Tells an option given an empty value from one given none; apply passes null for the latter.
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
    if (name == "help") {
        print_help();
        // Exits on the spot: options before this one have been checked already, those after it are
        // never looked at.
        std::exit(0);
    }
    if (name == "version") {
        print_version();
        std::exit(0);
    }
    // Handled before the test of current below, so --socket may be given again to move on to
    // another module. Only the general range is checked here; parse_options compares K with the
    // number of sockets once the line is read.
    if (name == "socket") {
        if (parse_number(value, 1, 1000, current) < 0) {
            std::fprintf(stderr, "kesta-sim: --socket '%s': expected 1..1000 (see --help)\n",
                         value);
            return -1;
        }
        return 0;
    }
    // The switches below have no per-module meaning. This also means --sockets has to come before
    // the first --socket.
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
        // Set even for --sockets 1, so a lone module asked for this way still gets numbered paths.
        opt.several = true;
    } else if (name == "quiet") {
        opt.quiet = true;
    } else if (name == "exit-on-eof") {
        opt.exit_on_eof = true;
    }
    return 0;
}

void number_path(std::string &path, long socket)
{
    // An empty path means the output was not asked for; adding a number would turn it into a file
    // named 1, 2 and so on.
    if (!path.empty())
        path += std::to_string(socket);
}

} // namespace

int parse_options(int argc, char **argv, options &opt)
{
    const std::vector<sim_option> table = all_options();
    const std::size_t count = table.size();
    // The extra zeroed entry at the end is how getopt_long finds the end of the array.
    std::vector<option> longs(count + 1, option{});
    std::vector<given> list;
    long sockets = 1;
    long current = 0; // the socket of --socket K, 0 before any
    long highest = 0;
    // The code is the entry's place in table plus first_code, so the order of table must stay
    // fixed from here on.
    for (std::size_t i = 0; i < count; ++i)
        longs[i] = {table[i].name, table[i].argument, nullptr, first_code + static_cast<int>(i)};
    for (;;) {
        const int c = getopt_long(argc, argv, "", longs.data(), nullptr);
        if (c == -1)
            break;
        // getopt_long has already printed what was wrong with the option, so only the pointer to
        // --help is added.
        if (c < first_code || c >= first_code + static_cast<int>(count)) {
            std::fputs("kesta-sim: see --help\n", stderr);
            return -1;
        }
        const sim_option &entry = table[static_cast<std::size_t>(c - first_code)];
        if (entry.apply == nullptr) {
            if (apply_general(entry, optarg, opt, sockets, current) < 0)
                return -1;
            // Remembers the largest K seen, since current is overwritten by each --socket.
            highest = std::max(highest, current);
            continue;
        }
        // The socket in force now is stored with the option, as a later --socket changes current.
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
    // Both --socket 1 without --sockets and --sockets 2 --socket 3 are turned down here.
    if (highest > 0 && (!opt.several || highest > sockets)) {
        std::fprintf(stderr, "kesta-sim: --socket %ld: %s (see --help)\n", highest,
                     opt.several ? "there are not that many sockets" : "needs --sockets N");
        return -1;
    }
    opt.sockets.assign(static_cast<std::size_t>(sockets), socket_settings{});
    // The results of apply can be ignored in this loop, since each value was already accepted on
    // the trial settings.
    for (long k = 1; k <= sockets; ++k) {
        socket_settings &s = opt.sockets[static_cast<std::size_t>(k - 1)];
        for (const given &g : list)
            if (g.socket == 0)
                apply(g, s);
        // Numbering sits between the two passes so that it touches shared paths only. With
        // --sockets 2 --link /tmp/fix --socket 2 --link /tmp/b, socket 1 gets /tmp/fix1, while
        // socket 2 gets /tmp/fix2 and then /tmp/b in its place. Done last, it would give /tmp/b2.
        if (opt.several) {
            number_path(s.link_path, k);
            number_path(s.record_path, k);
            number_path(s.report_path, k);
        }
        for (const given &g : list)
            if (g.socket == k)
                apply(g, s);
    }
    return 0;
}
