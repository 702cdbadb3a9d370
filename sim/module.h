// The I/O module's side of the command language, without any I/O: how it
// reads commands out of the bytes it hears, and, given the body of one command
// (the bytes between '!' and ';'), the reply bytes and the module's new state.
//
// Commands are '!' body ';'. A byte outside a command is noise; a '!' inside
// one starts it afresh (the bytes before are dropped); a body longer than 16
// bytes is refused at once, without waiting for its ';'.
//
// Replies, exactly as the module sends them:
//   ack                      '!' CR
//   ID, port B/C reading     '!' + three digits + CR       ("!123\r", "!085\r")
//   software version         '!' + three digits            ("!012")
//   analogue reading         '!' + four digits             ("!0512")
//   refusal, unknown command '?' CR
// The refusal is two bytes on purpose: kesta reads the first byte of any reply
// and, when it is not '!', exactly one more, so '?' CR leaves nothing unread
// whichever reply shape was expected.
#ifndef KESTA_SIM_MODULE_H
#define KESTA_SIM_MODULE_H

#include <random>
#include <string>
#include <string_view>
#include <vector>

struct module_config {
    bool silent = false;       // reads commands, never answers
    int id = 123;              // 0..999
    int software_version = 12; // 0..999
    int analogue0 = 512;       // 0..9999, channel 0; other channels read 0
    // Channel 0 as a line's units give it: each reading drawn from a normal
    // spread of this SD about a mean that moves by drift_per_hour an hour
    // of the module's time (module_state.hours), rounded and held to
    // 0..9999. Both 0: every reading is analogue0, and nothing is drawn.
    double analogue_sd = 0;
    double drift_per_hour = 0;
    bool stuck[2] = {false, false}; // ports B, C: reading fixed at stuck_value
    int stuck_value[2] = {0, 0};    // 0..255
    bool refuse_all = false;
    std::vector<std::string> refuse_prefixes; // refuse bodies starting so
};

struct module_state {
    int direction[2] = {255, 255}; // 1 bits are inputs; a module powers up all inputs
    int port[2] = {0, 0};
    bool led = false;
    double hours = 0;    // the module's time since it started, told by who plays it
    std::mt19937 spread; // channel 0's draws; seeded by who plays it
};

struct module_answer {
    std::string reply;               // bytes to send back
    std::string note;                // what the command was, for the trace
    std::vector<std::string> events; // state changes, for the trace
};

struct module_reader {
    bool in_command = false;
    std::string body;
};

enum class heard {
    inside,    // a byte of a command not yet ended
    noise,     // a byte outside any command
    restarted, // '!' within a command: `body` is the one cut short
    command,   // ';' ended a command: `body` is its body
    too_long,  // the body outgrew the module: `body` is what it heard
};

heard module_hear(module_reader &reader, unsigned char byte, std::string &body);

// The reply to one command; a silent module's is empty.
module_answer answer_command(const module_config &config, module_state &state,
                             std::string_view body);

#endif
