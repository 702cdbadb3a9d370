// One pass as kept in the pass log: what the pass found, and the JSON Lines
// record made of it.
//
//   pass_facts      filled by the pass as it runs; read once it has ended.
//   run_facts       what every pass of one kesta run shares; with several
//                   ports, of one socket of the run (its port, its socket).
//   record_line(run, number, pass)
//                   the pass's record: one JSON object, UTF-8, ending in LF.
//                   Texts holding bytes that are not UTF-8 get U+FFFD in
//                   their place, so every line is valid JSON.
//   pass_verdict(pass) verdict::not_opened, ::interrupted, ::error when the
//                   line went away in the pass (whatever failed after it
//                   failed for that), then ::fail when a check failed or a
//                   failure was noted, else ::pass.
//   verdict_of(pass) its word in the record ("not opened", "fail", ...:
//                   record_verdict.h).
//   duration_ms(pass) ended - started - waiting_ms, never below 0.
//   utc_text(time)  "2026-12-22T18:30:01.123Z": UTC, milliseconds, Z.
#ifndef KESTA_RECORD_H
#define KESTA_RECORD_H

#include "record_verdict.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

struct pattern_facts {
    int value = 0;
    std::array<bool, 2> written{};   // ports B, C: the write was acknowledged
    std::array<int, 2> read{-1, -1}; // what each port read back
};

// One check a pass made, in the order it made it. expected and got are
// JSON values written out as JSON text ("170", "\"ack\"", "null"), so the
// record and the JUnit file show them alike without this header knowing JSON.
// checks.h makes them.
struct check_facts {
    std::string name; // fixed and documented: "read B 170", "LED on", ...
    bool passed = false;
    std::string expected = "null";
    std::string got = "null";
    int ms = 0; // how long the check's exchanges took: the JUnit case's time
};

// started: just before the port is opened; ended: just after it is
// released (or after the open failed).
struct pass_facts {
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};
    bool opened = false;
    std::string error;     // why the port did not open
    std::string line_gone; // why the open line went away in the pass ("": it held)
    int module_id = -1;
    int software_version = -1;
    std::array<bool, 2> directions{};
    std::vector<pattern_facts> patterns; // those the pass reached, in order
    int analogue = -1;
    bool led_on = false;
    bool led_off = false;
    bool answered = false; // false: the end of input at the repeat prompt
    int answer = 0;
    std::vector<std::string> failures; // in the order they happened
    std::vector<check_facts> checks;   // in the order they were made
    bool asked = true;                 // false: an unattended pass, no key read
    long long waiting_ms = 0;          // spent waiting for the operator's keys
    std::string serial;                // the unit's serial number ("": none)
    bool interrupted = false;
    std::string batch; // the batch the pass belongs to, shared by its sockets' passes ("": none)
    std::string id;    // the record's UUID ("": none, and no "id" member)
};

struct run_facts {
    std::string version;
    std::string host;
    std::string run_id;        // this run: its start and process, unique on the machine
    std::string port;          // as the operator typed it
    std::string device;        // as the system resolved it
    std::string operator_name; // "": none given
    std::string station;
    bool a0_limited = false; // --a0-limits given
    int a0_low = 0;
    int a0_high = 0;
    int socket = 0; // 1-based among the run's ports; 0: a run of one port
};

std::string record_line(const run_facts &run, int number, const pass_facts &pass);
verdict pass_verdict(const pass_facts &pass);
const char *verdict_of(const pass_facts &pass);
long long duration_ms(const pass_facts &pass);
std::string utc_text(std::chrono::system_clock::time_point time);

#endif
