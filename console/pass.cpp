#include "console.h"

#include "link.h"
#include "protocol.h"
#include "stop.h"
#include "tones.h"

namespace {

// The end of a pass cut short: no further check goes out, a lit LED is
// switched off with one exchange of the usual length, and the device is
// released as at the end of any pass.
int end_cut_pass(bool led_lit)
{
    if (led_lit) {
        stop_allow_last_exchange();
        set_red_led(0);
    }
    close_port();
    return pass_cut_short;
}

} // namespace

int run_test_pass(const char *port_name, int *choice)
{
    if (open_port(port_name) != 0) {
        say("\nError opening COM port: %s", port_name);
        return pass_not_opened;
    }
    // Each step goes ahead, and its result is shown, only while nothing
    // has cut the pass short.
    say("\n====================================\n");
    if (cut_short())
        return end_cut_pass(false);
    const int module_id = get_module_id();
    if (cut_short())
        return end_cut_pass(false);
    say("\nModule ID: %d\n", module_id);
    if (cut_short())
        return end_cut_pass(false);
    const int software_version = get_software_version();
    if (cut_short())
        return end_cut_pass(false);
    say("Module Software Versions: %d\n", software_version);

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
    set_red_led(1);
    // From here the LED may be lit, whatever cuts the pass short.
    if (cut_short())
        return end_cut_pass(true);

    // The LED stays lit while the operator decides.
    say("\nPress ENTER to test again or 'q' to quit \n");
    if (!cut_short())
        *choice = read_key();
    if (cut_short())
        return end_cut_pass(true);
    say("\n\n===============================\n\n");
    if (cut_short())
        return end_cut_pass(true);
    set_red_led(0);
    say("Closing port...\n");
    close_port();
    return cut_short() ? pass_cut_short : pass_done;
}
