#include "console.h"

#include "link.h"
#include "protocol.h"
#include "stop.h"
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

// The end of a pass cut short: no further check goes out, a lit LED is
// switched off with one exchange of the usual length, and the device is
// released as at the end of any pass.
int end_cut_pass(bool led_lit)
{
    if (led_lit) {
        stop_allow_last_exchange();
        facts.led_off = set_red_led(0) == 0;
    }
    close_port();
    facts.interrupted = true;
    facts.ended = std::chrono::system_clock::now();
    return pass_cut_short;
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
        return pass_not_opened;
    }
    facts.opened = true;
    // Each step goes ahead, and its result is shown, only while nothing
    // has cut the pass short.
    say("\n====================================\n");
    if (cut_short())
        return end_cut_pass(false);
    facts.module_id = get_module_id();
    if (cut_short())
        return end_cut_pass(false);
    if (facts.module_id == -1)
        note_failure("Failed to read the module ID");
    say("\nModule ID: %d\n", facts.module_id);
    if (cut_short())
        return end_cut_pass(false);
    facts.software_version = get_software_version();
    if (cut_short())
        return end_cut_pass(false);
    if (facts.software_version == -1)
        note_failure("Failed to read the module software version");
    say("Module Software Versions: %d\n", facts.software_version);

    run_port_checks();
    if (cut_short())
        return end_cut_pass(false);

    say("\nPress To Test RED LED - Red LED \n");
    if (!cut_short())
        read_key();
    if (cut_short())
        return end_cut_pass(false);
    beep(700, 200);
    pause_ms(100);
    beep(700, 200);
    if (cut_short())
        return end_cut_pass(false);
    facts.led_on = set_red_led(1) == 0;
    // From here the LED may be lit, whatever cuts the pass short.
    if (cut_short())
        return end_cut_pass(true);
    if (!facts.led_on)
        note_failure("Failed to switch the red LED on");

    // The LED stays lit while the operator decides.
    say("\nPress ENTER to test again or 'q' to quit \n");
    if (!cut_short())
        *choice = read_key();
    if (cut_short())
        return end_cut_pass(true);
    facts.answered = *choice != EOF;
    facts.answer = *choice;
    say("\n\n===============================\n\n");
    if (cut_short())
        return end_cut_pass(true);
    facts.led_off = set_red_led(0) == 0;
    if (!facts.led_off)
        note_failure("Failed to switch the red LED off");
    say("Closing port...\n");
    close_port();
    facts.ended = std::chrono::system_clock::now();
    if (cut_short()) {
        facts.interrupted = true;
        return pass_cut_short;
    }
    return pass_done;
}
