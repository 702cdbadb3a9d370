#include "console.h"

#include "link.h"
#include "protocol.h"
#include "tones.h"

#include <cstdio>

int run_test_pass(const char *port_name, int *choice)
{
    if (open_port(port_name) != 0) {
        say("\nError opening COM port: %s", port_name);
        return -1;
    }
    say("\n====================================\n");
    say("\nModule ID: %d\n", get_module_id());
    say("Module Software Versions: %d\n", get_software_version());

    run_port_checks();

    say("\nPress To Test RED LED - Red LED \n");
    std::getchar();
    beep(700, 200);
    pause_ms(100);
    beep(700, 200);
    set_red_led(1);

    // The LED stays lit while the operator decides.
    say("\nPress ENTER to test again or 'q' to quit \n");
    *choice = std::getchar();
    say("\n\n===============================\n\n");
    set_red_led(0);
    say("Closing port...\n");
    close_port();
    return 0;
}
