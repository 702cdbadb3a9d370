#include "options.h"
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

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
    "  --help                 this text\n";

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

int bad_option(const char *name, const char *text, const char *expected)
{
    std::fprintf(stderr, "kesta-sim: %s '%s': expected %s (see --help)\n", name, text,
                 expected);
    return -1;
}

} // namespace

// getopt_long always gives a required_argument option its text, but clang's
// analyzer keeps --refuse's "no text" (optarg null) across the next
// getopt_long call and reports every later optarg use; those are the only
// findings silenced here.
// NOLINTBEGIN(clang-analyzer-core.NonNullParamChecker, clang-analyzer-core.NullDereference, clang-analyzer-cplusplus.StringChecker)
int parse_options(int argc, char **argv, options &opt)
{
    enum {
        o_id = 256, o_version, o_analogue, o_silent, o_stuck, o_refuse, o_delay,
        o_stray, o_hangup, o_flood, o_garbage, o_link, o_record, o_report, o_quiet,
        o_eof, o_help
    };
    static const option longs[] = {
        {"id", required_argument, nullptr, o_id},
        {"software-version", required_argument, nullptr, o_version},
        {"analogue", required_argument, nullptr, o_analogue},
        {"silent", no_argument, nullptr, o_silent},
        {"stuck", required_argument, nullptr, o_stuck},
        {"refuse", optional_argument, nullptr, o_refuse},
        {"delay", required_argument, nullptr, o_delay},
        {"stray", required_argument, nullptr, o_stray},
        {"hangup-after", required_argument, nullptr, o_hangup},
        {"flood", no_argument, nullptr, o_flood},
        {"garbage", required_argument, nullptr, o_garbage},
        {"link", required_argument, nullptr, o_link},
        {"record", required_argument, nullptr, o_record},
        {"report-line", required_argument, nullptr, o_report},
        {"quiet", no_argument, nullptr, o_quiet},
        {"exit-on-eof", no_argument, nullptr, o_eof},
        {"help", no_argument, nullptr, o_help},
        {nullptr, 0, nullptr, 0},
    };
    long v = 0;
    for (;;) {
        int c = getopt_long(argc, argv, "", longs, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case o_id:
            if (parse_number(optarg, 0, 999, v) < 0)
                return bad_option("--id", optarg, "0..999");
            opt.module.id = static_cast<int>(v);
            break;
        case o_version:
            if (parse_number(optarg, 0, 999, v) < 0)
                return bad_option("--software-version", optarg, "0..999");
            opt.module.software_version = static_cast<int>(v);
            break;
        case o_analogue:
            if (parse_number(optarg, 0, 9999, v) < 0)
                return bad_option("--analogue", optarg, "0..9999");
            opt.module.analogue0 = static_cast<int>(v);
            break;
        case o_silent:
            opt.silent = true;
            break;
        case o_stuck: {
            char port = optarg[0];
            if ((port != 'B' && port != 'C') || optarg[1] != '=' ||
                parse_number(optarg + 2, 0, 255, v) < 0)
                return bad_option("--stuck", optarg, "B=V or C=V with V 0..255");
            int p = port == 'B' ? 0 : 1;
            opt.module.stuck[p] = true;
            opt.module.stuck_value[p] = static_cast<int>(v);
            break;
        }
        case o_refuse:
            if (optarg == nullptr || optarg[0] == '\0')
                opt.module.refuse_all = true;
            else
                opt.module.refuse_prefixes.emplace_back(optarg);
            break;
        case o_delay:
            if (parse_number(optarg, 0, 60000, v) < 0)
                return bad_option("--delay", optarg, "milliseconds 0..60000");
            opt.delay_ms = static_cast<int>(v);
            break;
        case o_stray: {
            std::string text = optarg;
            std::size_t colon = text.find(':');
            std::string count = text.substr(0, colon);
            if (parse_number(count.c_str(), 1, 1000000000, v) < 0)
                return bad_option("--stray", optarg, "N or N:BYTE, N from 1");
            opt.stray_after = v;
            if (colon != std::string::npos) {
                std::string byte = text.substr(colon + 1);
                if (byte.size() == 1) {
                    opt.stray_byte = static_cast<unsigned char>(byte[0]);
                } else if (byte.size() > 2 && byte[0] == '0' && (byte[1] == 'x' || byte[1] == 'X')) {
                    char *end = nullptr;
                    unsigned long b = std::strtoul(byte.c_str() + 2, &end, 16);
                    if (*end != '\0' || b > 255)
                        return bad_option("--stray", optarg, "BYTE as one character or 0xNN");
                    opt.stray_byte = static_cast<unsigned char>(b);
                } else {
                    return bad_option("--stray", optarg, "BYTE as one character or 0xNN");
                }
            }
            break;
        }
        case o_hangup:
            if (parse_number(optarg, 1, 1000000000, v) < 0)
                return bad_option("--hangup-after", optarg, "a count from 1");
            opt.hangup_after = v;
            break;
        case o_flood:
            opt.flood = true;
            break;
        case o_garbage:
            if (parse_number(optarg, 0, 2147483647, v) < 0)
                return bad_option("--garbage", optarg, "a seed 0..2147483647");
            opt.garbage = true;
            opt.garbage_seed = static_cast<unsigned long>(v);
            break;
        case o_link:
            opt.link_path = optarg;
            break;
        case o_record:
            opt.record_path = optarg;
            break;
        case o_report:
            opt.report_path = optarg;
            break;
        case o_quiet:
            opt.quiet = true;
            break;
        case o_eof:
            opt.exit_on_eof = true;
            break;
        case o_help:
            std::fputs(help_text, stdout);
            std::exit(0);
        default:
            std::fputs("kesta-sim: see --help\n", stderr);
            return -1;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "kesta-sim: unexpected argument '%s' (see --help)\n", argv[optind]);
        return -1;
    }
    return 0;
}
// NOLINTEND(clang-analyzer-core.NonNullParamChecker, clang-analyzer-core.NullDereference, clang-analyzer-cplusplus.StringChecker)

std::string faults_summary(const options &opt)
{
    std::string s;
    auto add = [&s](const std::string &part) { s += (s.empty() ? "" : ", ") + part; };
    if (opt.silent)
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
