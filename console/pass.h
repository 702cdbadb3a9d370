// One pass of the test on one port: the module's identity, the LED, the
// port checks (port_checks.h), the operator's answer; and what the pass
// found, kept for its record.
//
//   pass                    one pass's values: how it goes (pass_setup:
//                           unattended, no prompt shown and no key read, the
//                           tones, the LED and every pause staying; the A0
//                           limits; the unit's serial number), the output
//                           its text goes to, and what it found (facts),
//                           which run_test_pass starts afresh and fills in
//                           as it goes, without changing what it prints or
//                           when. Passes side by side share nothing.
//   run_test_pass(pass, port, &choice)
//                           one pass on the port, on pass.link: pass_done with the
//                           operator's answer in choice, pass_not_opened when
//                           the port did not open, pass_interrupted when
//                           the pass was halted (pass_halted: a stop was
//                           asked, or its output failed). A halted pass
//                           sends no further check, switches the LED off if
//                           it had lit it and releases the device.
//   pass_halted(pass)       halted() of the pass's output.
//   keep_failure(pass, text) the one way a failure reaches the pass's record,
//                           whether the console shows it or not.
//   say_failure(pass, format, ...) says a failure message and keeps its text
//                           (without the line feeds around it), through
//                           keep_failure.
//   keep_check(pass, check, since) a check the pass made (checks.h), its ms
//                           the time from since, when its exchanges began.
#ifndef KESTA_PASS_H
#define KESTA_PASS_H

#include "console_io.h"
#include "link.h"
#include "record.h"

#include <chrono>
#include <string>
#include <string_view>

struct pass_setup {
    bool unattended = false;
    bool a0_limited = false;
    int a0_low = 0;
    int a0_high = 0;
    std::string serial; // "": none
    std::string batch;  // the batch's id with --batch; "": none
};

struct pass {
    pass_setup setup;
    output *out = nullptr; // set before the pass runs
    pass_facts facts;
    int *answer = nullptr;  // where the operator's answer goes for the caller
    bool led_asked = false; // the LED may be lit: a halted pass switches it off
    port_link link;         // open from the pass's start to its end
};

constexpr int pass_done = 0;
constexpr int pass_not_opened = -1;
constexpr int pass_interrupted = 1;

int run_test_pass(pass &p, const port_address &port, int *choice);
bool pass_halted(const pass &p);
void keep_failure(pass &p, std::string_view text);
void say_failure(pass &p, const char *format, ...);
void keep_check(pass &p, check_facts check, std::chrono::steady_clock::time_point since);

#endif
