// A scripted stand-in for the serial link: records every byte sent and plays
// back reply bytes, where -1 is a byte that never arrives (a time-out).
// An optional responder plays the module: it sees each command when its ';'
// is sent and queues the reply.
#ifndef KESTA_FAKE_LINK_H
#define KESTA_FAKE_LINK_H

#include <deque>
#include <functional>
#include <map>
#include <string>

namespace fake_link {

extern std::string sent;           // every byte sent since reset()
extern std::deque<int> replies;    // bytes still to be received
extern int received_count;         // receive_byte calls since reset()
extern int timeouts;               // receive_byte calls that gave -1
extern int open_result;            // what open_port gives
extern std::string open_error;     // what open_port_error gives after a failure
extern std::string opened_name;    // the last name open_port was given
extern int open_calls, close_calls;
extern bool is_open;
extern std::function<void(const std::string &command)> responder;

void reset();
void queue(const std::string &bytes);
void queue_timeouts(int count);

// A module played through the responder: ID 123, software version 12,
// analogue A0 512; every other command acknowledged and every port read
// back as last written, except the commands refused() names (answered
// "?" CR) and the ports stuck at a value.
struct module_play {
    std::map<char, int> ports{{'B', 0}, {'C', 0}};
    std::map<char, int> stuck;
    std::function<bool(const std::string &command)> refused;
};

// The responder plays m, by reference: m must outlive the exchanges.
void play_module(module_play &m);

} // namespace fake_link

#endif
