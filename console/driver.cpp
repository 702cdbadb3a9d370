#include "console.h"

#include "link.h"

#include <cstdarg>
#include <cstdio>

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

} // namespace

int run_kesta(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: kesta.exe port e.g. kesta.exe COM4\n");
        return 1;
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
