#include "console.h"

#include "link.h"
#include "port_list.h"
#include "port_wait.h"
#include "stop.h"
#include "summary.h"

#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

bool output_failed = false;

// Checks what has been written so far. A failure is told once, and not at
// all when a stop caused it (a reader that went, a write a signal cut).
void check_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    const int reason = errno;
    if (output_failed)
        return;
    output_failed = true;
    if (!stop_requested())
        std::fprintf(stderr, "kesta: write error: %s\n",
                     std::strerror(reason != 0 ? reason : EIO));
}

// The exit status once everything has been written.
int finish(int status)
{
    check_output();
    if (stop_requested()) {
        // The shell's prompt then starts on a line of its own.
        if (!output_failed) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
        return stop_status();
    }
    return output_failed ? 1 : status;
}

} // namespace

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    check_output();
}

bool cut_short()
{
    return output_failed || stop_requested();
}

int read_key()
{
    const int key = std::getchar();
    if (key == EOF && stop_requested())
        std::clearerr(stdin);
    return key;
}

void say_failure(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say("%s", text);
    std::string_view failure = text;
    while (!failure.empty() && failure.front() == '\n')
        failure.remove_prefix(1);
    while (!failure.empty() && failure.back() == '\n')
        failure.remove_suffix(1);
    current_pass().failures.emplace_back(failure);
}

namespace {

bool wants_another_pass(int choice)
{
    return choice == 'y' || choice == 'Y' || choice == '\n';
}

const char help_text[] =
    "Usage: kesta PORT\n"
    "       kesta --log FILE PORT\n"
    "       kesta --summary FILE...\n"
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
    "\n"
    "With --log FILE (or --log=FILE) before PORT, the passes run as usual and\n"
    "each also leaves one record in FILE, appended once the port is released:\n"
    "a JSON object on one line with the time, the module's answers, every\n"
    "failure and the verdict (pass, fail, not opened, interrupted). FILE is\n"
    "created when missing; many kestas may share it.\n"
    "\n"
    "  --summary FILE...  reads records back (- is standard input) and prints\n"
    "             the passes by verdict, the modules seen, the failures by\n"
    "             count and analogue A0's lowest, median and highest\n"
    "\n"
    "Options, each alone in place of PORT:\n"
    "  --list     list this machine's serial ports: the name to give kesta, then\n"
    "             what is known of it (USB IDs, maker, product, serial number,\n"
    "             the stable /dev/serial/by-id/... name on Linux, an FTDI\n"
    "             adapter's latency timer), and last, after --, whether it can\n"
    "             be opened now and if not why (no permission, and the group to\n"
    "             join; busy, and the processes that hold it). No port is opened\n"
    "  --help     this text\n"
    "  --version  kesta's version\n"
    "\n"
    "Exit status:\n"
    "  0  the operator quit, or an option did its work\n"
    "  1  no port named (the usage line goes to standard error), the port\n"
    "     could not be opened, or standard output could not be written; with\n"
    "     --log, the log could not be opened or a record could not be written;\n"
    "     with --summary, a file could not be read\n"
    "  2  --summary: lines that are not records were left out (each is named\n"
    "     on standard error)\n"
    "  128+N  stopped by signal N: 130 Ctrl-C, 143 SIGTERM, 129 hang-up,\n"
    "     141 output pipe closed; the LED is switched off and the port freed\n";

const char version_notice[] =
    "Copyright (C) 2026 The kesta developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The options stand alone as the first argument, in long form only: any
// other first argument, "-h" included, names the port to open: a device may
// carry any name.
int run_option(const char *option)
{
    if (std::strcmp(option, "--list") == 0)
        return list_ports("");
    if (std::strcmp(option, "--help") == 0) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
        // The first line alone is what scripts read: "kesta" and the version.
        std::printf("kesta %s\n%s", KESTA_VERSION, version_notice);
        return 0;
    }
    return -1;
}

// --log FILE PORT or --log=FILE PORT. 1: found, with the log's path and the
// port; 0: the first argument is not --log; -1: FILE or PORT is missing.
int log_arguments(int argc, const char *const argv[], const char **log_path, const char **port_name)
{
    const std::string_view first = argv[1];
    if (first == "--log") {
        if (argc < 4)
            return -1;
        *log_path = argv[2];
        *port_name = argv[3];
        return 1;
    }
    if (first.substr(0, 6) == "--log=") {
        if (argc < 3)
            return -1;
        *log_path = argv[1] + 6;
        *port_name = argv[2];
        return 1;
    }
    return 0;
}

// --wait or --wait=SECONDS, each before everything else: the limit in
// seconds (0: none), -1 for no --wait, -2 for a --wait that is not one.
int wait_argument(const char *argument)
{
    const std::string_view a = argument;
    if (a == "--wait")
        return 0;
    if (a.substr(0, 7) != "--wait=")
        return -1;
    const std::string_view digits = a.substr(7);
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -2;
    const long seconds = std::strtol(argument + 7, nullptr, 10);
    return seconds > 0 ? static_cast<int>(seconds) : -2;
}

void say_waiting(const char *port_name)
{
    say("Waiting for %s ...\n", port_name);
}

int run_summary(int count, char *files[])
{
    if (count < 1) {
        std::fprintf(stderr, "Usage: kesta --summary FILE...\n");
        return 1;
    }
    return summarise(std::vector<std::string>(files, files + count), stdout, stderr);
}

} // namespace

int run_kesta(int argc, char *argv[])
{
    // --wait[=SECONDS] leads; the rest is read as it is without it.
    int wait_limit = -1;
    if (argc >= 2 && (wait_limit = wait_argument(argv[1])) != -1) {
        if (wait_limit < 0 || argc < 3) {
            std::fprintf(stderr, "Usage: kesta --wait[=SECONDS] PORT\n");
            return 1;
        }
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "Usage: kesta.exe port e.g. kesta.exe COM4\n");
        return 1;
    }
    const int option_status = run_option(argv[1]);
    if (option_status >= 0)
        return finish(option_status);
    if (std::strcmp(argv[1], "--summary") == 0)
        return finish(run_summary(argc - 2, argv + 2));
    const char *port_name = argv[1];
    const char *log_path = nullptr;
    const int logging = log_arguments(argc, argv, &log_path, &port_name);
    if (logging < 0) {
        std::fprintf(stderr, "Usage: kesta --log FILE PORT\n");
        return 1;
    }
    // The log is opened before the port is touched.
    if (logging > 0 && start_pass_log(log_path, port_name) != 0)
        return 1;

    int choice = 'y';
    int pass_number = 0;
    while (wants_another_pass(choice)) {
        // A port that is not there yet is waited for; a limit that passes
        // leaves the open to fail as it would have.
        if (wait_limit >= 0 && wait_for_port(port_name, wait_limit, say_waiting) == port_wait_stopped) {
            end_pass_log();
            return finish(1);
        }
        const int status = logging > 0 ? run_logged_pass(port_name, &choice, ++pass_number)
                                       : run_test_pass(port_name, &choice);
        // A port that did not open, or a pass cut short, ends the run.
        if (status != pass_done) {
            end_pass_log();
            return finish(1);
        }
    }

    say("Closing port...\n");
    close_port();
    // One last key, so a console window opened for kesta alone stays until
    // the operator has read it; the rest of a "q" line satisfies it at once.
    if (!cut_short())
        read_key();
    const int log_status = end_pass_log();
    return finish(log_status);
}
