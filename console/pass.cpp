#include "pass.h"

#include "checks.h"
#include "link.h"
#include "port_checks.h"
#include "protocol.h"
#include "stop.h"
#include "text_escape.h"
#include "tones.h"

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

using steady = std::chrono::steady_clock;

// The module's identity, -1 when it did not answer. The console shows only
// the -1; the record keeps the failure all the same.
void show_identity(pass &p, const char *format, int value, const char *failure)
{
    if (value == -1)
        keep_failure(p, failure);
    say(*p.out, format, value);
}

void say_header(pass &p)
{
    say(*p.out, "\n====================================\n");
}

void ask_module_id(pass &p)
{
    const steady::time_point since = steady::now();
    p.facts.module_id = get_module_id(p.link);
    if (!pass_halted(p))
        keep_check(p, identity_check(check_name::module_id, p.facts.module_id), since);
}

void show_module_id(pass &p)
{
    show_identity(p, "\nModule ID: %d\n", p.facts.module_id, failure_text(check_name::module_id));
}

void ask_software_version(pass &p)
{
    const steady::time_point since = steady::now();
    p.facts.software_version = get_software_version(p.link);
    if (!pass_halted(p))
        keep_check(p, identity_check(check_name::software_version, p.facts.software_version),
                   since);
}

void show_software_version(pass &p)
{
    show_identity(p, "Module Software Versions: %d\n", p.facts.software_version,
                  failure_text(check_name::software_version));
}

// A key the operator is waited for, its time kept apart from the pass's own.
int wait_for_operator(pass &p)
{
    const steady::time_point since = steady::now();
    const int key = read_key();
    p.facts.waiting_ms +=
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count();
    return key;
}

// An unattended pass shows no prompt and reads no key.
void say_led_prompt(pass &p)
{
    if (!p.setup.unattended)
        say(*p.out, "\nPress To Test RED LED - Red LED \n");
}

void wait_for_key(pass &p)
{
    if (!p.setup.unattended)
        wait_for_operator(p);
}

void sound_tones(pass &)
{
    beep(700, 200);
    pause_ms(100);
    beep(700, 200);
}

void light_led(pass &p)
{
    p.led_asked = true;
    const steady::time_point since = steady::now();
    p.facts.led_on = set_red_led(p.link, 1) == 0;
    keep_check(p, ack_check(check_name::led_on, p.facts.led_on), since);
}

// The console never shows the LED's acks; the record keeps their failures.
void check_led_on(pass &p)
{
    if (!p.facts.led_on)
        keep_failure(p, failure_text(check_name::led_on));
}

// The LED stays lit while the operator decides.
void say_repeat_prompt(pass &p)
{
    if (!p.setup.unattended)
        say(*p.out, "\nPress ENTER to test again or 'q' to quit \n");
}

void read_answer(pass &p)
{
    if (!p.setup.unattended)
        *p.answer = wait_for_operator(p);
}

void say_trailer(pass &p)
{
    p.facts.answered = *p.answer != EOF;
    p.facts.answer = *p.answer;
    say(*p.out, "\n\n===============================\n\n");
}

using pass_step = void (*)(pass &);

// What a pass does once the port is open, in order, before end_pass. Each
// step goes ahead, and its result is shown, only while the pass is not
// halted.
constexpr std::array pass_steps{
    say_header,      ask_module_id,     show_module_id, ask_software_version, show_software_version,
    run_port_checks, say_led_prompt,    wait_for_key,   sound_tones,          light_led,
    check_led_on,    say_repeat_prompt, read_answer,    say_trailer,
};

void switch_led_off(pass &p)
{
    const steady::time_point since = steady::now();
    p.facts.led_off = set_red_led(p.link, 0) == 0;
    keep_check(p, ack_check(check_name::led_off, p.facts.led_off), since);
}

// The end of a halted pass: no further check goes out, a lit LED is
// switched off with one exchange of the usual length, and the device is
// released as at the end of any pass.
int end_halted_pass(pass &p)
{
    if (p.led_asked) {
        stop_allow_last_exchange();
        switch_led_off(p);
    }
    close_port(p.link);
    p.facts.line_gone = line_gone_reason(p.link);
    p.facts.interrupted = true;
    p.facts.ended = std::chrono::system_clock::now();
    return pass_interrupted;
}

// The end of a pass that ran every step: the LED off and the device
// released, whatever halts the pass meanwhile.
int end_pass(pass &p)
{
    switch_led_off(p);
    if (!p.facts.led_off)
        keep_failure(p, failure_text(check_name::led_off));
    say(*p.out, "Closing port...\n");
    close_port(p.link);
    // A line that went away in the pass: the station's fault, not the unit's.
    p.facts.line_gone = line_gone_reason(p.link);
    p.facts.ended = std::chrono::system_clock::now();
    if (pass_halted(p)) {
        p.facts.interrupted = true;
        return pass_interrupted;
    }
    return pass_done;
}

} // namespace

bool pass_halted(const pass &p)
{
    return halted(*p.out);
}

void keep_failure(pass &p, std::string_view text)
{
    p.facts.failures.emplace_back(text);
}

void say_failure(pass &p, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say(*p.out, "%s", text);
    std::string_view failure = text;
    while (!failure.empty() && failure.front() == '\n')
        failure.remove_prefix(1);
    while (!failure.empty() && failure.back() == '\n')
        failure.remove_suffix(1);
    keep_failure(p, failure);
}

void keep_check(pass &p, check_facts check, steady::time_point since)
{
    check.ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count());
    p.facts.checks.push_back(std::move(check));
}

int run_test_pass(pass &p, const port_address &port, int *choice)
{
    p.facts = pass_facts{};
    p.facts.asked = !p.setup.unattended;
    p.facts.serial = p.setup.serial;
    p.facts.batch = p.setup.batch;
    p.answer = choice;
    p.led_asked = false;
    p.facts.started = std::chrono::system_clock::now();
    if (open_port(p.link, port) != 0) {
        p.facts.error = open_port_error(p.link);
        say(*p.out, "\nError opening COM port: %s", shown_name(port.typed).c_str());
        p.facts.ended = std::chrono::system_clock::now();
        return pass_not_opened;
    }
    p.facts.opened = true;
    for (const pass_step step : pass_steps) {
        step(p);
        if (pass_halted(p))
            return end_halted_pass(p);
    }
    return end_pass(p);
}
