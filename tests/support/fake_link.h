// A scripted stand-in for the serial link: records every byte sent and plays
// back reply bytes, where -1 is a byte that never arrives (a time-out).
// An optional responder answers each command when its ';' is sent, framed as
// the module frames them (module.h), and queues the reply; play_module makes
// the responder the simulator's own module.
//
// Each port has its own script (script_for(name)), so several links can be
// served side by side; the names below are the script of every port not
// given one of its own.
#ifndef KESTA_FAKE_LINK_H
#define KESTA_FAKE_LINK_H

#include "module.h"

#include <deque>
#include <functional>
#include <string>

namespace fake_link {

struct script {
    std::string sent;        // every byte sent since reset()
    std::deque<int> replies; // bytes still to be received
    int received_count = 0;  // receive_byte calls since reset()
    int timeouts = 0;        // receive_byte calls that gave -1
    bool is_open = false;
    std::function<void(const std::string &command)> responder; // "!B?;"
    module_reader reader;                                      // the command being sent
};

script &script_for(const std::string &port_name);

extern std::string &sent;
extern std::deque<int> &replies;
extern int &received_count;
extern int &timeouts;
extern bool &is_open;
extern std::function<void(const std::string &command)> &responder;
extern int open_result;         // what open_port gives
extern std::string open_error;  // what open_port_error gives after a failure
extern std::string opened_name; // the last name open_port was given
extern int open_calls;
extern int open_fails_from;   // the open_calls from which opens fail; 0: open_result says
extern int gone_after;        // commands sent before the line goes away; -1: never
extern std::string gone_text; // what line_gone_reason gives once it has

void reset();
void queue(const std::string &bytes);

// The responder answers as kesta-sim's module configured so (by default ID
// 123, software version 12, A0 512, ports read back as written), from a
// module just powered up.
void play_module(const module_config &config = {});

} // namespace fake_link

#endif
