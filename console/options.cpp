// The command line read against kesta's option entries (option_entry.h),
// then the rules between them: once each, not both, a port or not.
#include "options.h"

#include "identity.h"
#include "text_escape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr char base_usage[] = "Usage: kesta.exe port e.g. kesta.exe COM4\n";
constexpr long max_passes = 1000000;
constexpr long max_wait_seconds = 999999;
// The readings a module can give: atoi over its four reply characters.
constexpr long lowest_a0_limit = -999;
constexpr long highest_a0_limit = 9999;

// A whole decimal integer within [low, high], or false.
bool integer_in(const std::string &text, long low, long high, int *value)
{
    // At most eight characters keeps the number well inside an int, so the cast below loses
    // nothing; zero padding counts too, and 000000001 is refused. The character set keeps out the
    // leading blanks and the plus sign that strtol would accept. value is written only on success.
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("-0123456789", 0) != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    // A minus in the wrong place passes the character test but stops strtol early: for "1-2" end
    // is left at the "-", and for "-" alone at the start, so both are refused.
    const long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high)
        return false;
    *value = static_cast<int>(n);
    return true;
}

// Like the other take functions, returns 0 once the value is stored; a non-zero result makes
// take_values refuse the option in the words of its table entry.
int take_log(const std::string &text, run_options *o)
{
    o->log_path = text;
    return 0;
}

// Bare, no limit; else whole seconds, digits only.
int take_wait(const std::string &text, run_options *o)
{
    // Empty text means a bare --wait, since read_args has already refused "--wait=". As 0 stands
    // for no limit, a written number must be at least 1, and "--wait=0" is refused.
    if (text.empty()) {
        o->wait_limit = 0;
        return 0;
    }
    if (text.find_first_not_of("0123456789") != std::string::npos ||
        !integer_in(text, 1, max_wait_seconds, &o->wait_limit))
        return -1;
    return 0;
}

// The lower bound of 1 keeps 0 free to mean that no --passes was given, which is how take_ports
// and gives_verdicts read it.
int take_passes(const std::string &text, run_options *o)
{
    return integer_in(text, 1, max_passes, &o->passes) ? 0 : -1;
}

// Serves --serial, --operator and --station, whose entries refuse with identity_rule; that text
// and is_identity must stay in step. The field keeps its old value on a refusal.
int take_identity(const std::string &text, std::string *field)
{
    if (!is_identity(text))
        return -1;
    *field = text;
    return 0;
}

int take_serial(const std::string &text, run_options *o)
{
    return take_identity(text, &o->serial);
}

int take_operator(const std::string &text, run_options *o)
{
    return take_identity(text, &o->operator_name);
}

int take_station(const std::string &text, run_options *o)
{
    return take_identity(text, &o->station);
}

int take_ask_serial(const std::string &, run_options *o)
{
    o->ask_serial = true;
    return 0;
}

int take_force_console(const std::string &, run_options *o)
{
    o->force_console = true;
    return 0;
}

int take_a0_limits(const std::string &text, run_options *o)
{
    // The split is at the first colon; a second one stays in the right half, where integer_in
    // refuses it. "10:20" gives 10 and 20 and "5:5" is accepted, while "10:" fails on its empty
    // half and "20:10" on the order test.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos ||
        !integer_in(text.substr(0, colon), lowest_a0_limit, highest_a0_limit, &o->a0_low) ||
        !integer_in(text.substr(colon + 1), lowest_a0_limit, highest_a0_limit, &o->a0_high) ||
        o->a0_low > o->a0_high)
        return -1;
    // Set last, once both limits are accepted. a0_low may already have been written when the high
    // half is refused, so the two limits count only with this flag.
    o->a0_limited = true;
    return 0;
}

// --parallel and --batch write the same field, so with both given the later table row would win;
// exclusive_options has the pair refused before a take function runs.
int take_parallel(const std::string &, run_options *o)
{
    o->model = station_model::parallel;
    return 0;
}

int take_batch(const std::string &, run_options *o)
{
    o->model = station_model::batch;
    return 0;
}

int take_junit(const std::string &text, run_options *o)
{
    o->junit_path = text;
    return 0;
}

// The connection is read (an @FILE opened) only when it is used.
int take_db(const std::string &text, run_options *o)
{
    o->db = text;
    return 0;
}

int take_db_init(const std::string &, run_options *o)
{
    o->db_init = true;
    return 0;
}

// Runs and --forward both store their values through take_values, so this flag is accepted there;
// take_run then refuses it and take_forward acts on it. The same holds for --retry-held.
int take_list_held(const std::string &, run_options *o)
{
    o->list_held = true;
    return 0;
}

int take_retry_held(const std::string &, run_options *o)
{
    o->retry_held = true;
    return 0;
}

constexpr char forward_usage[] = "Usage: kesta --forward LOG... --db CONNECTION\n"
                                 "       kesta --forward --list-held LOG... [--db CONNECTION]\n"
                                 "       kesta --forward --retry-held LOG... --db CONNECTION\n";
constexpr char db_init_usage[] = "Usage: kesta --db CONNECTION --db-init\n";

// What --help says before the options of each section, in help_section's
// order, and after the last.
const char *const section_texts[] = {
    // help_runs
    "Usage: kesta PORT\n"
    "       kesta --log FILE PORT\n"
    "       kesta --wait[=SECONDS] PORT\n"
    "       kesta --passes N [--serial SN | --ask-serial] [--junit FILE] PORT\n"
    "       kesta --parallel | --batch [options] PORT1 PORT2 ...\n"
    "       kesta --summary FILE...\n"
    "       kesta --summary --db CONNECTION [options]\n"
    "       kesta --log FILE --db CONNECTION PORT\n"
    "       kesta --db CONNECTION --db-init\n"
    "       kesta --forward LOG... --db CONNECTION | --forward --list-held LOG...\n"
    "       kesta --list | --help | --version\n"
    "\n"
    "Tests the I/O module on the serial port PORT (for example /dev/ttyUSB0, a\n"
    "/dev/serial/by-id/... name, or COM4 on Windows) at 115200 baud, 8N1.\n"
    "\n"
    "A pass opens the port, prints the module's ID and software version, makes\n"
    "ports B and C outputs, writes the patterns 170, 49 and 85 to both and reads\n"
    "each back, and prints analogue channel 0. Every failed command and every\n"
    "wrong read-back is reported. At the next key kesta sounds two tones and\n"
    "lights the red LED, then asks: ENTER, y or Y runs another pass; any other\n"
    "key, or the end of input, quits. The port is closed between passes.\n"
    "\n",
    // help_waits
    "\n"
    "PORT may also be rfc2217://HOST:PORT (a serial device server speaking RFC\n"
    "2217: kesta sets the line) or socket://HOST:PORT (raw TCP to a server that\n"
    "has set the line already).\n"
    "\n",
    // help_production
    "\n"
    "The production line (README: The production line):\n",
    // help_stations
    "\n"
    "A station's sockets (README: Stations with several fixtures), 1 to 64\n"
    "ports, each a socket numbered 1.. in order, with --passes N or --ask-serial:\n",
    // help_summary
    "\n",
    // help_database
    "\n"
    "The database (README: The database):\n",
    // help_first_only
    "\n"
    "Options, each alone in place of PORT:\n",
    // after the last
    "\n"
    "Exit status:\n"
    "  0  the operator quit, or an option did its work; with --passes,\n"
    "     --serial or --ask-serial, every pass passed\n"
    "  1  no port named (the usage line goes to standard error), the port\n"
    "     could not be opened, or standard output could not be written; with\n"
    "     --log, the log could not be opened or a record could not be written;\n"
    "     with --summary, a file could not be read; with --junit, the file\n"
    "     could not be written; an option's value was refused; with --passes,\n"
    "     --serial or --ask-serial, no check failed but a pass did not open or\n"
    "     its line went away (ERROR), or no pass ran (\"kesta: no pass ran\");\n"
    "     a file or the console not written gives 1 whatever the passes found;\n"
    "     with --db, the connection string cannot work; with --forward, records\n"
    "     wait\n"
    "  2  --summary: lines that are not records were left out (each is named\n"
    "     on standard error)\n"
    "  3  with --passes, --serial or --ask-serial: a pass failed a check, even\n"
    "     if another did not open or ended in error\n"
    "  128+N  stopped by signal N: 130 Ctrl-C, 143 SIGTERM, 129 hang-up,\n"
    "     141 output pipe closed; the LED is switched off and the port freed\n",
};

// Fixes the options type for the rows below. A null take marks an option that answers alone in
// first place: is_flag then says it takes no value, and take_values stores nothing for it.
kesta_option entry(const char *name, const char *value, kesta_option::take_function take)
{
    return option<run_options>(name, value, take);
}

// The order of the rows matters: help_text prints a section's entries in it, no_port picks a usage
// line by it, and take_values checks values in it, so of two bad values the earlier row's is
// reported. An entry's index here is also its index in the vectors of parsed_args.
const std::vector<kesta_option> options_table = {
    entry("--log", "FILE", take_log)
        .needing("a file name")
        .usage_follows()
        .told(help_runs,
              "With --log FILE (or --log=FILE) before PORT, the passes run as usual and\n"
              "each also leaves one record in FILE, appended once the port is released:\n"
              "a JSON object on one line with the time, the module's answers, every\n"
              "failure and the verdict (pass, fail, not opened, interrupted, error: the\n"
              "line went away). FILE is created when missing; many kestas may share it.\n"),
    entry("--wait", "SECONDS", take_wait)
        .optional_value()
        .usage_follows()
        .told(help_waits,
              "  --wait[=SECONDS]  before each pass, a port that is not there yet (no\n"
              "             device, nothing listening) is waited for, at most SECONDS\n"),
    entry("--force-console", "", take_force_console)
        .told(help_waits, "  --force-console  test on the kernel's console too (--list says\n"
                          "             \"system console\"), which kesta otherwise refuses\n"),
    entry("--passes", "N", take_passes)
        .needing("a number")
        .refused_as("needs a number from 1 to 1000000")
        .usage_follows()
        .told(help_production,
              "  --passes N   N passes (1 to 1000000) with no questions: no prompt, no\n"
              "             key read; the tones, the LED and every pause stay\n"),
    entry("--serial", "SN", take_serial)
        .needing("a serial number")
        .refused_as(identity_rule)
        .told(help_production, "  --serial SN  the unit's serial number, for the whole run\n"),
    entry("--ask-serial", "", take_ask_serial)
        .told(help_production,
              "  --ask-serial  \"Serial number: \" before each pass, one line (a\n"
              "             scanner's); an empty line or the end of input ends the run\n"),
    entry("--operator", "NAME", take_operator)
        .needing("a name")
        .refused_as(identity_rule)
        .told(help_production, "  --operator NAME, --station NAME (default: this machine's name)\n"
                               "             SN and NAME: 1 to 64 printable characters\n"),
    // Told in --operator's lines.
    entry("--station", "NAME", take_station).needing("a name").refused_as(identity_rule),
    entry("--a0-limits", "LOW:HIGH", take_a0_limits)
        .needing("two limits")
        .refused_as("needs LOW:HIGH, whole numbers from -999 to 9999 with LOW no more than HIGH")
        .usage_follows()
        .told(help_production,
              "  --a0-limits LOW:HIGH  analogue channel 0 must read LOW to HIGH\n"
              "             (-999 to 9999); outside, or no reading, fails the pass\n"),
    entry("--junit", "FILE", take_junit)
        .needing("a file name")
        .usage_follows()
        .told(help_production,
              "  --junit FILE  the checks as JUnit XML, rewritten after every pass\n"
              "             With --passes, --serial or --ask-serial each pass ends with\n"
              "             \"Pass N[, serial SN]: PASS\" or \"FAIL (K failures)\" (in\n"
              "             colour at a terminal unless NO_COLOR is set), and the run\n"
              "             with a tally: \"N passes: P passed, F failed\"\n"),
    entry("--parallel", "", take_parallel)
        .told(help_stations,
              "  --parallel   each socket runs its passes on its own; with --ask-serial\n"
              "             \"Socket K (PORT) serial number: \" whenever socket K is free\n"),
    entry("--batch", "", take_batch)
        .told(help_stations,
              "  --batch      the sockets' passes start together and a batch ends with\n"
              "             its last; with --ask-serial every socket's serial number is\n"
              "             asked before each batch (an empty line leaves it out)\n"),
    // Each answers alone in first place; anywhere else it is ignored.
    entry("--summary", "FILE...", nullptr)
        .told(help_summary,
              "  --summary FILE...  reads records back (- is standard input) and prints\n"
              "             the passes by verdict, the modules seen, the failures by\n"
              "             count and analogue A0's lowest, median and highest, then the\n"
              "             yield, the failures by check, stations, units and durations.\n"
              "             Among the files: --since TIME, --until TIME (UTC, or a date),\n"
              "             --station NAME, --serial SN, --host NAME, --operator NAME\n"
              "             narrow what is counted; --format text|json|csv; --report\n"
              "             FILE.html writes a\n"
              "             page with the charts too; --db CONNECTION reads the\n"
              "             database's records in place of files\n"),
    entry("--db", "CONNECTION", take_db)
        .needing("a connection string")
        .usage_follows()
        .told(help_database,
              "  --db CONNECTION  with --log: each record is also sent, beside the\n"
              "             passes, to an ODBC database (\"DSN=name\", a connection\n"
              "             string, or @FILE to read it from FILE); a server that is\n"
              "             down only leaves them waiting in the log\n"),
    entry("--db-init", "", take_db_init)
        .told(help_database,
              "  --db-init  creates the missing tables and views, changes nothing else\n"),
    // Answers alone in first place, as --summary does; ignored elsewhere.
    entry("--forward", "LOG...", nullptr)
        .told(help_database,
              "  --forward LOG...  sends the records that wait, oldest first;\n"
              "             --list-held lists those the database refused for good\n"),
    // Told in --forward's lines.
    entry("--list-held", "", take_list_held),
    entry("--retry-held", "", take_retry_held)
        .told(help_database,
              "  --retry-held  after --forward: sends the records set aside again (the\n"
              "             cause mended); those refused again stay, with the new words\n"),
    entry("--list", "", nullptr)
        .told(help_first_only,
              "  --list     list this machine's serial ports: the name to give kesta, then\n"
              "             what is known of it (USB IDs, maker, product, serial number,\n"
              "             the stable /dev/serial/by-id/... name on Linux, an FTDI\n"
              "             adapter's latency timer), and last, after --, whether it can\n"
              "             be opened now and if not why (no permission, and the group to\n"
              "             join; busy, and the processes that hold it). No port is opened\n"),
    entry("--help", "", nullptr).told(help_first_only, "  --help     this text\n"),
    entry("--version", "", nullptr).told(help_first_only, "  --version  kesta's version\n"),
};

// What --forward takes after it besides its logs; the last is its only.
const char *const forward_takes[] = {"--db", "--list-held", "--retry-held"};
// These must stand in forward_takes as well, or take_forward would refuse them too. taken_by_run
// leaves them out.
const char *const forward_only[] = {"--list-held", "--retry-held"};

bool is_forward_only(const char *name)
{
    return std::any_of(std::begin(forward_only), std::end(forward_only),
                       [name](const char *only) { return std::string_view(only) == name; });
}

// Options that say opposite things of the same run.
const std::pair<const char *, const char *> exclusive_options[] = {{"--serial", "--ask-serial"},
                                                                   {"--parallel", "--batch"},
                                                                   {"--serial", "--parallel"},
                                                                   {"--serial", "--batch"}};

// The ports a run takes: one; several under the options that run them side
// by side.
std::size_t ports_taken(const run_options &options)
{
    return options.model == station_model::single ? 1 : most_sockets;
}

// Whether the option takes no value here: a flag, or one that answers
// alone in first place (--summary FILE... there), ignored anywhere else.
bool is_flag(const kesta_option &option)
{
    // An optional value does not make a flag: --wait has the value name SECONDS and a take
    // function, so "--wait=5" counts as one of kesta's options.
    return option.value[0] == '\0' || option.take == nullptr;
}

// The entry "--name" or "--name=VALUE" names, or null.
const kesta_option *entry_named(std::string_view arg)
{
    // Without a "=", find gives npos and substr keeps the whole argument, so "--log" and
    // "--log=run.txt" both look up "--log". Only a whole name matches; "--lo" finds nothing.
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const kesta_option &option : options_table)
        if (name == option.name)
            return &option;
    return nullptr;
}

// One of kesta's options as written: a flag bare, a value option either way.
bool is_kesta_option(std::string_view arg)
{
    // A flag written with a value, such as "--batch=2", gives false here, so as a first argument
    // it goes through parse_options's test for a port.
    const kesta_option *option = entry_named(arg);
    return option != nullptr && (arg.find('=') == std::string_view::npos || !is_flag(*option));
}

// A dash alone is not option-like, so as a first argument "-" is taken as the port even when
// options follow it.
bool looks_like_option(std::string_view arg)
{
    return arg.size() > 1 && arg.front() == '-';
}

std::string usage_of(const kesta_option &option)
{
    const std::string value =
        option.optional ? std::string("[=") + option.value + "]" : std::string(" ") + option.value;
    return std::string("Usage: kesta ") + option.name + value + " PORT\n";
}

// What the arguments gave: each entry's last text and count, the plain
// arguments, and the options that are not kesta's.
struct parsed_args {
    // Both vectors run parallel to options_table: index i belongs to options_table[i]. A repeated
    // option overwrites its text but raises its count, which is how take_values can still tell
    // that it was repeated.
    std::vector<std::string> texts = std::vector<std::string>(options_table.size());
    std::vector<std::size_t> counts = std::vector<std::size_t>(options_table.size());
    std::vector<std::string> plain;
    std::vector<std::string> unknown;
};

bool any_option(const parsed_args &parsed)
{
    return std::any_of(parsed.counts.begin(), parsed.counts.end(),
                       [](std::size_t count) { return count > 0; });
}

// args read against the entries. 0, or -1 with why.
int read_args(const std::vector<std::string> &args, parsed_args *parsed, std::string *why)
{
    // An empty "--name=" is refused wherever it stands before "--", even as
    // another option's value.
    const auto options_end = std::find(args.begin(), args.end(), "--");
    // The raw arguments are searched, before they are divided into options and values, so "--log
    // --serial= COM4" is refused for --serial. With two such arguments, the table's order decides
    // which one is reported.
    for (const kesta_option &option : options_table)
        if (std::find(args.begin(), options_end, std::string(option.name) + "=") != options_end) {
            *why = is_flag(option)   ? std::string("kesta: ") + option.name + " takes no value\n"
                   : option.optional ? usage_of(option)
                                     : std::string("kesta: ") + option.name + " needs " +
                                           option.needs + "\n" + usage_of(option);
            return -1;
        }
    std::vector<option_word> words;
    // Read only when read_option_words fails, and then used as an index into options_table, so it
    // must have been set to a real entry by that time.
    std::size_t wanting = no_entry;
    if (read_option_words(args, options_table, option_words::dash_and_name, &words, &wanting) !=
        0) {
        *why = usage_of(options_table[wanting]);
        return -1;
    }
    for (option_word &word : words) {
        // Unknown options are only gathered here and refused later by take_values. This lets
        // parse_options make a trial reading of the arguments after the first without failing on a
        // name it does not know.
        if (word.unknown) {
            parsed->unknown.push_back(std::move(word.text));
        } else if (word.entry == no_entry) {
            parsed->plain.push_back(std::move(word.text));
        } else {
            ++parsed->counts[word.entry];
            parsed->texts[word.entry] = std::move(word.text);
        }
    }
    return 0;
}

std::size_t count_of(const parsed_args &parsed, std::string_view name)
{
    for (std::size_t i = 0; i < options_table.size(); ++i)
        if (name == options_table[i].name)
            return parsed.counts[i];
    return 0;
}

// Whether one of the options of a run was given: then every argument must
// be taken.
bool run_options_given(const parsed_args &parsed)
{
    // Entries with a null take do not count, unlike in any_option. So "COM4 --list extra" still
    // runs on COM4 with the extra word ignored, while "COM4 --wait extra" is refused.
    for (std::size_t i = 0; i < options_table.size(); ++i)
        if (options_table[i].take != nullptr && parsed.counts[i] > 0)
            return true;
    return false;
}

// The entries' values, checked and stored. 0, or -1 with why.
int take_values(const parsed_args &parsed, run_options *options, std::string *why)
{
    // The checks on the line as a whole (unknown names, repeats, pairs that exclude each other)
    // come before the first value is stored. After that, options is filled in table order and may
    // be left partly filled when -1 is returned.
    if (!parsed.unknown.empty()) {
        *why = "kesta: unknown option " + parsed.unknown.front() +
               " (kesta --help lists the options)\n";
        return -1;
    }
    // Only options that must have a value are held to one use. A repeated flag such as --batch
    // changes nothing, and a repeated --wait keeps its last text.
    for (std::size_t i = 0; i < options_table.size(); ++i)
        if (options_table[i].takes_word() && parsed.counts[i] > 1) {
            *why = std::string("kesta: ") + options_table[i].name + " given more than once\n";
            return -1;
        }
    for (const auto &[one, other] : exclusive_options)
        if (count_of(parsed, one) > 0 && count_of(parsed, other) > 0) {
            *why = std::string("kesta: ") + one + " or " + other + ", not both\n";
            return -1;
        }
    for (std::size_t i = 0; i < options_table.size(); ++i) {
        const kesta_option &option = options_table[i];
        const std::string &text = parsed.texts[i];
        if (parsed.counts[i] == 0)
            continue;
        // Catches "--batch=2". Empty text cannot be told from a bare flag at this point, which is
        // why read_args looks for "--batch=" in the raw arguments.
        if (is_flag(option) && !text.empty()) {
            *why = std::string("kesta: ") + option.name + " takes no value\n";
            return -1;
        }
        // An empty value can still arrive as an argument of its own, as in --log "", which the
        // search for "--log=" in read_args does not see.
        if (option.takes_word() && text.empty()) {
            *why = std::string("kesta: ") + option.name + " needs " + option.needs + "\n" +
                   usage_of(option);
            return -1;
        }
        // The entry words the refusal. "--passes 0" gives "kesta: --passes needs a number from 1
        // to 1000000" and then its usage line, because the entry has usage_follows; --wait has no
        // refusal text, so a bad value there shows its usage alone.
        if (option.take != nullptr && option.take(text, options) != 0) {
            *why = option.refusal[0] == '\0'
                       ? usage_of(option)
                       : std::string("kesta: ") + option.name + " " + option.refusal + "\n" +
                             (option.usage ? usage_of(option) : "");
            return -1;
        }
    }
    return 0;
}

// No port: the usage of the first value option given, else of --wait, else
// the plain one.
std::string no_port(const parsed_args &parsed)
{
    // Two sweeps over the table: first for an option that must have a value, then for one whose
    // value is optional. "--wait --passes 5" therefore shows the usage of --passes, though --wait
    // stands earlier in the table; "--wait" alone shows its own.
    for (bool word : {true, false})
        for (std::size_t i = 0; i < options_table.size(); ++i)
            if (parsed.counts[i] > 0 && !is_flag(options_table[i]) &&
                (word ? options_table[i].takes_word() : options_table[i].optional))
                return usage_of(options_table[i]);
    return base_usage;
}

// The port from the plain arguments; with one of the options of a run,
// any beyond the ports it takes is refused (a value with spaces left
// unquoted is the usual cause). 0, or -1 with why.
int take_ports(const std::vector<std::string> &plain, const parsed_args &parsed,
               run_options *options, std::string *why)
{
    if (plain.empty()) {
        *why = no_port(parsed);
        return -1;
    }
    // Depends on the model that take_values stores for --parallel or --batch, so the values must
    // be taken before the ports.
    const std::size_t taken = ports_taken(*options);
    if (plain.size() > taken && options->model != station_model::single) {
        *why = "kesta: " + std::to_string(plain.size()) + " ports named; a station has at most " +
               std::to_string(taken) + " sockets\n";
        return -1;
    }
    // For example, "--log my file.txt COM4" gives --log the text "my" and leaves file.txt and COM4
    // as plain arguments: file.txt would be the port, and COM4 is named as not used. With no
    // option of a run, extra words are ignored, and "COM4 extra" runs on COM4.
    if (plain.size() > taken && run_options_given(parsed)) {
        *why = "kesta: \"" + shown_text(plain[taken]) + "\" is not used (the port is \"" +
               shown_text(plain.front()) + "\"; a value with spaces must be quoted)\n";
        return -1;
    }
    // The sockets share one keyboard: their passes ask nothing of it but
    // the serial numbers.
    if (options->model != station_model::single && options->passes == 0 && !options->ask_serial) {
        *why = std::string("kesta: ") +
               (options->model == station_model::parallel ? "--parallel" : "--batch") +
               " needs --passes N or --ask-serial\n";
        return -1;
    }
    options->port = plain.front();
    // The smaller count matters when extra words were ignored: "COM4 extra" has two plain
    // arguments, but a single run copies one. The order is kept, so ports[0] is the same as port.
    options->ports.assign(
        plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(std::min(plain.size(), taken)));
    return 0;
}

// The messages bring their own newlines. The 1 is the exit status for a refused command line, so
// parse_options can return this call's result directly.
int refuse(const std::string &message)
{
    std::fputs(message.c_str(), stderr);
    return 1;
}

// A run's values, the database's rules, then the port (none for
// --db-init). 0, or -1 with why.
int take_run(const parsed_args &parsed, run_options *options, std::string *why)
{
    if (take_values(parsed, options, why) != 0)
        return -1;
    if (options->list_held || options->retry_held) {
        *why = std::string("kesta: ") + (options->list_held ? "--list-held" : "--retry-held") +
               " is taken after --forward only\n" + forward_usage;
        return -1;
    }
    // Decided before the rule that --db needs --log, which would otherwise refuse "--db DSN=name
    // --db-init". A port beside --db-init is refused, but other options of a run, such as --log,
    // only have their values checked.
    if (options->db_init) {
        if (options->db.empty() || !parsed.plain.empty()) {
            *why = db_init_usage;
            return -1;
        }
        options->mode = run_mode::db_init;
        return 0;
    }
    if (!options->db.empty() && options->log_path.empty()) {
        *why = "kesta: --db needs --log FILE: the log is where records wait for the database\n"
               "Usage: kesta --log FILE --db CONNECTION PORT\n";
        return -1;
    }
    return take_ports(parsed.plain, parsed, options, why);
}

// kesta --forward's arguments: logs, and the options it takes. 0, or -1
// with why.
int take_forward(const std::vector<std::string> &args, run_options *options, std::string *why)
{
    options->mode = run_mode::forward;
    parsed_args parsed;
    if (read_args(args, &parsed, why) != 0)
        return -1;
    // Comes before take_values, so that "--forward --passes x" is told that --passes does not
    // belong here, not that x is a bad number. Unknown options have no entry in the table and are
    // left for take_values to refuse.
    for (std::size_t i = 0; i < options_table.size(); ++i)
        if (parsed.counts[i] > 0 && !taken_by_forward(options_table[i])) {
            *why = std::string("kesta: ") + options_table[i].name +
                   " is not taken after --forward\n" + forward_usage;
            return -1;
        }
    if (take_values(parsed, options, why) != 0)
        return -1;
    options->forward_logs = parsed.plain;
    // Three cases share one usage text: no log named, no database although records are to be sent,
    // and both held options at once. Only --list-held can do without --db.
    if (options->forward_logs.empty() || (options->db.empty() && !options->list_held) ||
        (options->list_held && options->retry_held)) {
        *why = forward_usage;
        return -1;
    }
    return 0;
}

} // namespace

// The table is a vector built during static initialisation. The order of that between source files
// is not fixed, so the initialiser of a static object elsewhere must not call this.
const std::vector<kesta_option> &kesta_options()
{
    return options_table;
}

std::string help_text()
{
    std::string text;
    // The section numbers index section_texts directly, so help_runs must be 0 and the values must
    // have no gaps. A new section needs its text at the same position, and the closing text must
    // stay just after that of help_first_only.
    for (int section = help_runs; section <= help_first_only; ++section) {
        text += section_texts[section];
        for (const kesta_option &option : options_table)
            if (option.section == section)
                text += option.help;
    }
    return text + section_texts[help_first_only + 1];
}

bool taken_by_forward(const kesta_option &option)
{
    return std::any_of(
        std::begin(forward_takes), std::end(forward_takes),
        [&option](const char *name) { return std::string_view(name) == option.name; });
}

// Not the opposite of taken_by_forward: --db satisfies both, since a run and --forward can each
// send records to a database.
bool taken_by_run(const kesta_option &option)
{
    return option.take != nullptr && !is_forward_only(option.name);
}

// An empty serial can only mean that --serial was not given, because is_identity refuses empty
// text.
bool gives_verdicts(const run_options &options)
{
    return options.passes > 0 || !options.serial.empty() || options.ask_serial;
}

int parse_options(int argc, const char *const argv[], run_options *options)
{
    *options = run_options{};
    if (argc < 2) {
        std::fputs(base_usage, stderr);
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string &first = args.front();
    if (first == "--list" || first == "--help" || first == "--version") {
        options->mode = first == "--list"   ? run_mode::list_ports
                        : first == "--help" ? run_mode::help
                                            : run_mode::version;
        return 0;
    }
    // --summary reads its own options and files (summary.h).
    if (first == "--summary") {
        // Passes over the program's name and --summary itself; the count left may be 0.
        options->mode = run_mode::summary;
        return parse_summary_options(argc - 2, argv + 2, &options->summary, stderr);
    }
    std::string why;
    if (first == "--forward")
        return take_forward({args.begin() + 1, args.end()}, options, &why) != 0 ? refuse(why) : 0;

    // A first argument that is not one of kesta's options is the port,
    // unless it looks like one and kesta's options follow it ("--" first
    // ends the options when anything follows it).
    parsed_args parsed;
    // The arguments after the first are read alone to see whether the first can be the port. "COM4
    // --log f" keeps COM4 whatever follows, and "-x" by itself is taken as a port name. "-x --log
    // f COM4" falls through to be read again as a whole, with -x no longer put forward as the
    // port.
    if (!is_kesta_option(first)) {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // A failure is not reported yet. If the first argument looks like an option, the whole
        // line is read again below, and the message of that reading is the one shown.
        const int status = read_args(rest, &parsed, &why);
        if (!looks_like_option(first) ||
            (status == 0 && !any_option(parsed) && !(first == "--" && !rest.empty()))) {
            // Goes in front because take_ports makes plain.front() the port, and sockets are
            // numbered in this order: "COM4 --batch COM5 --ask-serial" has COM4 as socket 1 and
            // COM5 as socket 2.
            parsed.plain.insert(parsed.plain.begin(), first);
            if (status != 0 || take_run(parsed, options, &why) != 0)
                return refuse(why);
            return 0;
        }
        // read_args adds to the counts and the plain arguments it is given. Without this reset,
        // "-x --log f COM4" would count --log twice.
        parsed = parsed_args{};
    }
    // Reached when the first argument is one of kesta's options, or only looks like one and was
    // not taken as the port.
    if (read_args(args, &parsed, &why) != 0 || take_run(parsed, options, &why) != 0)
        return refuse(why);
    return 0;
}
