#include "console.h"

#include "checks.h"
#include "link.h"
#include "protocol.h"
#include "stop.h"
#include "tones.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

using steady = std::chrono::steady_clock;

pass_facts facts;
pass_setup setup;
int *answer = nullptr;  // where the operator's answer goes for the caller
bool led_asked = false; // the LED may be lit: a halted pass switches it off

// The module's identity, -1 when it did not answer. The console shows only
// the -1; the record keeps the failure all the same.
void show_identity(const char *format, int value, const char *failure)
{
    if (value == -1)
        keep_failure(failure);
    say(format, value);
}

void say_header()
{
    say("\n====================================\n");
}

void ask_module_id()
{
    const steady::time_point since = steady::now();
    facts.module_id = get_module_id();
    if (!pass_halted())
        keep_check(identity_check(check_name::module_id, facts.module_id), since);
}

void show_module_id()
{
    show_identity("\nModule ID: %d\n", facts.module_id, failure_text(check_name::module_id));
}

void ask_software_version()
{
    const steady::time_point since = steady::now();
    facts.software_version = get_software_version();
    if (!pass_halted())
        keep_check(identity_check(check_name::software_version, facts.software_version), since);
}

void show_software_version()
{
    show_identity("Module Software Versions: %d\n", facts.software_version,
                  failure_text(check_name::software_version));
}

// A key the operator is waited for, its time kept apart from the pass's own.
int wait_for_operator()
{
    const steady::time_point since = steady::now();
    const int key = read_key();
    facts.waiting_ms +=
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count();
    return key;
}

// An unattended pass shows no prompt and reads no key.
void say_led_prompt()
{
    if (!setup.unattended)
        say("\nPress To Test RED LED - Red LED \n");
}

void wait_for_key()
{
    if (!setup.unattended)
        wait_for_operator();
}

void sound_tones()
{
    beep(700, 200);
    pause_ms(100);
    beep(700, 200);
}

void light_led()
{
    led_asked = true;
    const steady::time_point since = steady::now();
    facts.led_on = set_red_led(1) == 0;
    keep_check(ack_check(check_name::led_on, facts.led_on), since);
}

// The console never shows the LED's acks; the record keeps their failures.
void check_led_on()
{
    if (!facts.led_on)
        keep_failure(failure_text(check_name::led_on));
}

// The LED stays lit while the operator decides.
void say_repeat_prompt()
{
    if (!setup.unattended)
        say("\nPress ENTER to test again or 'q' to quit \n");
}

void read_answer()
{
    if (!setup.unattended)
        *answer = wait_for_operator();
}

void say_trailer()
{
    facts.answered = *answer != EOF;
    facts.answer = *answer;
    say("\n\n===============================\n\n");
}

using pass_step = void (*)();

// What a pass does once the port is open, in order, before end_pass. Each
// step goes ahead, and its result is shown, only while the pass is not
// halted.
constexpr std::array pass_steps{
    say_header,      ask_module_id,     show_module_id, ask_software_version, show_software_version,
    run_port_checks, say_led_prompt,    wait_for_key,   sound_tones,          light_led,
    check_led_on,    say_repeat_prompt, read_answer,    say_trailer,
};

void switch_led_off()
{
    const steady::time_point since = steady::now();
    facts.led_off = set_red_led(0) == 0;
    keep_check(ack_check(check_name::led_off, facts.led_off), since);
}

// The end of a halted pass: no further check goes out, a lit LED is
// switched off with one exchange of the usual length, and the device is
// released as at the end of any pass.
int end_halted_pass()
{
    if (led_asked) {
        stop_allow_last_exchange();
        switch_led_off();
    }
    close_port();
    facts.interrupted = true;
    facts.ended = std::chrono::system_clock::now();
    return pass_interrupted;
}

// The end of a pass that ran every step: the LED off and the device
// released, whatever halts the pass meanwhile.
int end_pass()
{
    switch_led_off();
    if (!facts.led_off)
        keep_failure(failure_text(check_name::led_off));
    say("Closing port...\n");
    close_port();
    facts.ended = std::chrono::system_clock::now();
    if (pass_halted()) {
        facts.interrupted = true;
        return pass_interrupted;
    }
    return pass_done;
}

} // namespace

pass_facts &current_pass()
{
    return facts;
}

void keep_failure(std::string_view text)
{
    facts.failures.emplace_back(text);
}

void keep_check(check_facts check, steady::time_point since)
{
    check.ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count());
    facts.checks.push_back(std::move(check));
}

pass_setup &pass_settings()
{
    return setup;
}

int run_test_pass(const char *port_name, int *choice)
{
    facts = pass_facts{};
    facts.asked = !setup.unattended;
    facts.serial = setup.serial;
    answer = choice;
    led_asked = false;
    facts.started = std::chrono::system_clock::now();
    if (open_port(port_name) != 0) {
        facts.error = open_port_error();
        say("\nError opening COM port: %s", port_name);
        facts.ended = std::chrono::system_clock::now();
        return pass_not_opened;
    }
    facts.opened = true;
    for (const pass_step step : pass_steps) {
        step();
        if (pass_halted())
            return end_halted_pass();
    }
    return end_pass();
}
