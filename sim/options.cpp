#include "options.h"
#include "trace.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <iterator>

namespace {

const char help_text[] =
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
    "Module:\n"
    "  --id N                 module ID, 0..999 (default 123)\n"
    "  --software-version N   software version, 0..999 (default 12)\n"
    "  --analogue N           reading of analogue channel 0, 0..9999 (default 512)\n"
    "\n"
    "Faults (combine as you like):\n"
    "  --silent               read and trace commands, never answer\n"
    "  --stuck P=V            port P (B or C) always reads V (0..255); repeatable\n"
    "  --refuse[=PREFIX]      answer '?' CR to every command, or only to commands\n"
    "                         whose text after '!' begins with PREFIX (for example\n"
    "                         --refuse=SC= or --refuse=B?); repeatable\n"
    "  --delay MS             wait MS milliseconds before each reply byte\n"
    "  --latency MS           hold reply bytes as a USB adapter's latency timer\n"
    "                         does: until MS milliseconds (1..255) have passed\n"
    "                         since the last one came, then pass them all on\n"
    "                         (an FTDI adapter's default is 16)\n"
    "  --stray N[:BYTE]       one extra byte after the reply to the N-th command\n"
    "                         since start; BYTE is a character or 0xNN\n"
    "                         (default LF, a module that ended a reply with CR LF)\n"
    "  --hangup-after N       after answering N commands, vanish as an unplugged\n"
    "                         adapter does, at kesta's next byte (or when it closes\n"
    "                         the device, or 200 ms later), then exit 0\n"
    "  --flood                after the first reply, send 'U' bytes without end\n"
    "  --garbage SEED         replace every reply by random bytes of its length\n"
    "\n"
    "Output:\n"
    "  --link PATH            also make a symbolic link PATH to the device\n"
    "                         (removed on exit)\n"
    "  --record FILE          write every byte received from kesta to FILE\n"
    "  --report-line FILE     write the line setting kesta applied to FILE, one\n"
    "                         line per session (from the device's first opening\n"
    "                         to its last closing), taken when the session's first\n"
    "                         byte arrives, in stty's words: 115200 8N1 -crtscts ...\n"
    "  --quiet                no wire trace\n"
    "  --exit-on-eof          exit when standard input reaches its end\n"
    "  --help                 this text\n"
    "  --version              the simulator's version and licence\n";

const char version_text[] =
    "kesta-sim " KESTA_VERSION "\n"
    "Copyright (C) 2026 The kesta developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

int parse_number(const char *text, long low, long high, long &value)
{
    if (text == nullptr)
        return -1;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return -1;
    value = v;
    return 0;
}

// A value low..high into `field`: null, or what was expected (`expected`).
template <typename T>
const char *number(const char *text, long low, long high, T &field, const char *expected)
{
    long v = 0;
    if (parse_number(text, low, high, v) < 0)
        return expected;
    field = static_cast<T>(v);
    return nullptr;
}

const char *stuck(options &o, const char *text)
{
    long v = 0;
    char port = text[0];
    if ((port != 'B' && port != 'C') || text[1] != '=' || parse_number(text + 2, 0, 255, v) < 0)
        return "B=V or C=V with V 0..255";
    int p = port == 'B' ? 0 : 1;
    o.module.stuck[p] = true;
    o.module.stuck_value[p] = static_cast<int>(v);
    return nullptr;
}

const char *stray(options &o, const char *text)
{
    const std::string value = text;
    const std::size_t colon = value.find(':');
    if (number(value.substr(0, colon).c_str(), 1, 1000000000, o.stray_after, "") != nullptr)
        return "N or N:BYTE, N from 1";
    if (colon == std::string::npos)
        return nullptr;
    const std::string byte = value.substr(colon + 1);
    if (byte.size() == 1) {
        o.stray_byte = static_cast<unsigned char>(byte[0]);
        return nullptr;
    }
    if (byte.size() > 2 && byte[0] == '0' && (byte[1] == 'x' || byte[1] == 'X')) {
        char *end = nullptr;
        unsigned long b = std::strtoul(byte.c_str() + 2, &end, 16);
        if (*end == '\0' && b <= 255) {
            o.stray_byte = static_cast<unsigned char>(b);
            return nullptr;
        }
    }
    return "BYTE as one character or 0xNN";
}

const char *garbage(options &o, const char *text)
{
    if (const char *expected = number(text, 0, 2147483647, o.garbage_seed, "a seed 0..2147483647"))
        return expected;
    o.garbage = true;
    return nullptr;
}

// Every option: its name, whether it takes a value, and what it does with it.
// `apply` gives null, or what was expected in place of the value given.
struct option_entry {
    const char *name;
    int argument; // getopt's no_argument, required_argument, optional_argument
    const char *(*apply)(options &o, const char *text);
};

const option_entry option_table[] = {
    {"id", required_argument,
     [](options &o, const char *t) { return number(t, 0, 999, o.module.id, "0..999"); }},
    {"software-version", required_argument,
     [](options &o, const char *t) {
         return number(t, 0, 999, o.module.software_version, "0..999");
     }},
    {"analogue", required_argument,
     [](options &o, const char *t) { return number(t, 0, 9999, o.module.analogue0, "0..9999"); }},
    {"silent", no_argument,
     [](options &o, const char *) -> const char * {
         o.module.silent = true;
         return nullptr;
     }},
    {"stuck", required_argument, stuck},
    {"refuse", optional_argument,
     [](options &o, const char *t) -> const char * {
         if (t == nullptr || t[0] == '\0')
             o.module.refuse_all = true;
         else
             o.module.refuse_prefixes.emplace_back(t);
         return nullptr;
     }},
    {"delay", required_argument,
     [](options &o, const char *t) {
         return number(t, 0, 60000, o.delay_ms, "milliseconds 0..60000");
     }},
    {"latency", required_argument,
     [](options &o, const char *t) { return number(t, 1, 255, o.latency_ms, "milliseconds 1..255"); }},
    {"stray", required_argument, stray},
    {"hangup-after", required_argument,
     [](options &o, const char *t) {
         return number(t, 1, 1000000000, o.hangup_after, "a count from 1");
     }},
    {"flood", no_argument,
     [](options &o, const char *) -> const char * {
         o.flood = true;
         return nullptr;
     }},
    {"garbage", required_argument, garbage},
    {"link", required_argument,
     [](options &o, const char *t) -> const char * {
         o.link_path = t;
         return nullptr;
     }},
    {"record", required_argument,
     [](options &o, const char *t) -> const char * {
         o.record_path = t;
         return nullptr;
     }},
    {"report-line", required_argument,
     [](options &o, const char *t) -> const char * {
         o.report_path = t;
         return nullptr;
     }},
    {"quiet", no_argument,
     [](options &o, const char *) -> const char * {
         o.quiet = true;
         return nullptr;
     }},
    {"exit-on-eof", no_argument,
     [](options &o, const char *) -> const char * {
         o.exit_on_eof = true;
         return nullptr;
     }},
    {"help", no_argument,
     [](options &, const char *) -> const char * {
         std::fputs(help_text, stdout);
         std::exit(0);
     }},
    {"version", no_argument,
     [](options &, const char *) -> const char * {
         std::fputs(version_text, stdout);
         std::exit(0);
     }},
};

constexpr int first_code = 256; // getopt's code for option_table[0]

} // namespace

int parse_options(int argc, char **argv, options &opt)
{
    constexpr std::size_t count = std::size(option_table);
    std::array<option, count + 1> longs{};
    for (std::size_t i = 0; i < count; ++i)
        longs[i] = {option_table[i].name, option_table[i].argument, nullptr,
                    first_code + static_cast<int>(i)};
    for (;;) {
        const int c = getopt_long(argc, argv, "", longs.data(), nullptr);
        if (c == -1)
            break;
        if (c < first_code || c >= first_code + static_cast<int>(count)) {
            std::fputs("kesta-sim: see --help\n", stderr);
            return -1;
        }
        const option_entry &entry = option_table[c - first_code];
        if (const char *expected = entry.apply(opt, optarg)) {
            std::fprintf(stderr, "kesta-sim: --%s '%s': expected %s (see --help)\n", entry.name,
                         optarg, expected);
            return -1;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "kesta-sim: unexpected argument '%s' (see --help)\n", argv[optind]);
        return -1;
    }
    return 0;
}

std::string faults_summary(const options &opt)
{
    std::string s;
    auto add = [&s](const std::string &part) { s += (s.empty() ? "" : ", ") + part; };
    if (opt.module.silent)
        add("silent");
    for (int p = 0; p < 2; ++p)
        if (opt.module.stuck[p])
            add(std::string("port ") + (p == 0 ? 'B' : 'C') + " stuck at " +
                std::to_string(opt.module.stuck_value[p]));
    if (opt.module.refuse_all)
        add("refuses every command");
    for (const std::string &prefix : opt.module.refuse_prefixes)
        add("refuses !" + prefix + "...");
    if (opt.delay_ms > 0)
        add(std::to_string(opt.delay_ms) + " ms before each reply byte");
    if (opt.latency_ms > 0)
        add("replies held by a " + std::to_string(opt.latency_ms) + " ms latency timer");
    if (opt.stray_after > 0)
        add("stray " + printable(std::string(1, static_cast<char>(opt.stray_byte))) +
            " after reply " + std::to_string(opt.stray_after));
    if (opt.hangup_after > 0)
        add("hangs up after " + std::to_string(opt.hangup_after) + " commands");
    if (opt.flood)
        add("floods after the first reply");
    if (opt.garbage)
        add("garbage replies (seed " + std::to_string(opt.garbage_seed) + ")");
    return s.empty() ? "none" : s;
}
