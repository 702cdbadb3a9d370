#include "console.h"

#include "link.h"
#include "port_list.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

namespace {

bool wants_another_pass(int choice)
{
    return choice == 'y' || choice == 'Y' || choice == '\n';
}

const char help_text[] =
    "Usage: kesta PORT\n"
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
    "Options, each alone in place of PORT:\n"
    "  --list     list this machine's serial ports: the name to give kesta, then\n"
    "             what is known of it (USB IDs, maker, product, serial number,\n"
    "             the stable /dev/serial/by-id/... name on Linux)\n"
    "  --help     this text\n"
    "  --version  kesta's version, copyright and licence\n"
    "\n"
    "Exit status:\n"
    "  0  the operator quit, or an option did its work\n"
    "  1  no port named (the usage line goes to standard error), or the port\n"
    "     could not be opened\n";

const char version_notice[] =
    "Copyright (C) 2026 The kesta developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The options stand alone as the first argument, in long form only: any
// other first argument, "-h" included, is a port name as it always was.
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

} // namespace

int run_kesta(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: kesta.exe port e.g. kesta.exe COM4\n");
        return 1;
    }
    const int option_status = run_option(argv[1]);
    if (option_status >= 0) {
        std::fflush(stdout);
        return option_status;
    }
    const char *port_name = argv[1];

    int choice = 'y';
    while (wants_another_pass(choice)) {
        if (run_test_pass(port_name, &choice) != 0)
            return 1;
    }

    say("Closing port...\n");
    close_port();
    // One last key, so a console window opened for kesta alone stays until
    // the operator has read it; the rest of a "q" line satisfies it at once.
    std::getchar();
    return 0;
}
