#include "console.h"

#include "link.h"
#include "protocol.h"
#include "tones.h"

#include <chrono>
#include <cstdio>

namespace {

pass_facts facts;

// The console never shows the LED's acks or an identity query's failure
// beyond its -1; the record keeps them among the failures all the same.
void note_failure(const char *text)
{
    facts.failures.emplace_back(text);
}

} // namespace

pass_facts &current_pass()
{
    return facts;
}

int run_test_pass(const char *port_name, int *choice)
{
    facts = pass_facts{};
    facts.started = std::chrono::system_clock::now();
    if (open_port(port_name) != 0) {
        facts.error = open_port_error();
        say("\nError opening COM port: %s", port_name);
        facts.ended = std::chrono::system_clock::now();
        return -1;
    }
    facts.opened = true;
    say("\n====================================\n");
    facts.module_id = get_module_id();
    if (facts.module_id == -1)
        note_failure("Failed to read the module ID");
    say("\nModule ID: %d\n", facts.module_id);
    facts.software_version = get_software_version();
    if (facts.software_version == -1)
        note_failure("Failed to read the module software version");
    say("Module Software Versions: %d\n", facts.software_version);

    run_port_checks();

    say("\nPress To Test RED LED - Red LED \n");
    std::getchar();
    beep(700, 200);
    pause_ms(100);
    beep(700, 200);
    facts.led_on = set_red_led(1) == 0;
    if (!facts.led_on)
        note_failure("Failed to switch the red LED on");

    // The LED stays lit while the operator decides.
    say("\nPress ENTER to test again or 'q' to quit \n");
    *choice = std::getchar();
    facts.answered = *choice != EOF;
    facts.answer = *choice;
    say("\n\n===============================\n\n");
    facts.led_off = set_red_led(0) == 0;
    if (!facts.led_off)
        note_failure("Failed to switch the red LED off");
    say("Closing port...\n");
    close_port();
    facts.ended = std::chrono::system_clock::now();
    return 0;
}
