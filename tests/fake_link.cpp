/*
 * Implements the link's five functions over plain globals instead of a device: sent bytes are
 * appended to one string, and received bytes come off the front of a queue. send_byte also gathers
 * the current command and, at its ';', calls the responder, which queues the reply that later
 * receive_byte calls take. This state outlives a test, so reset() must run between two tests in
 * one process.
 */
#include "fake_link.h"

#include "link.h"

#include <cstdio>
#include <cstdlib>

namespace fake_link {

std::string sent;
std::deque<int> replies;
int received_count = 0;
int timeouts = 0;
int open_result = 0;
std::string open_error = "No such file or directory";
std::string opened_name;
int open_calls = 0;
int close_calls = 0;
bool is_open = false;
std::function<void(const std::string &command)> responder;

namespace {
std::string command; // the command being sent, from its '!'
}

void reset()
{
    sent.clear();
    replies.clear();
    command.clear();
    received_count = timeouts = open_calls = close_calls = 0;
    open_result = 0;
    open_error = "No such file or directory";
    opened_name.clear();
    is_open = false;
    responder = nullptr;
}

void queue(const std::string &bytes)
{
    for (unsigned char c : bytes)
        replies.push_back(c);
}

void queue_timeouts(int count)
{
    for (int i = 0; i < count; ++i)
        replies.push_back(-1);
}

} // namespace fake_link

using namespace fake_link;

int open_port(const char *name)
{
    ++open_calls;
    opened_name = name;
    is_open = open_result == 0;
    return open_result;
}

const char *open_port_error()
{
    return open_result == 0 ? "" : open_error.c_str();
}

void close_port()
{
    ++close_calls;
    is_open = false;
}

int receive_byte()
{
    ++received_count;
    // An empty queue counts as a time-out too, so a script that runs short gives -1.
    int c = -1;
    if (!replies.empty()) {
        c = replies.front();
        replies.pop_front();
    }
    if (c < 0)
        ++timeouts;
    return c;
}

int send_byte(int byte)
{
    char c = static_cast<char>(byte & 0xFF);
    sent += c;
    // A new '!' drops a command left unfinished.
    if (c == '!')
        command.clear();
    command += c;
    if (c == ';' && responder)
        responder(command);
    return 1;
}

void fake_link::play_module(module_play &m)
{
    responder = [&m](const std::string &cmd) {
        if (m.refused && m.refused(cmd)) {
            queue("?\r");
        } else if (cmd == "!SMID?;") {
            queue("!123\r");
        } else if (cmd == "!SVER?;") {
            queue("!012");
        } else if (cmd == "!A0?;") {
            queue("!0512");
        } else if (cmd.size() == 4 && cmd[2] == '?') {
            const auto stuck = m.stuck.find(cmd[1]);
            char reply[16];
            std::snprintf(reply, sizeof reply, "!%03d\r",
                          stuck != m.stuck.end() ? stuck->second : m.ports[cmd[1]]);
            queue(reply);
        } else {
            // "!B=170;" has seven characters, and atoi reads from offset 3 and stops at the ';',
            // so port B becomes 170.
            if (cmd.size() == 7 && cmd[2] == '=')
                m.ports[cmd[1]] = std::atoi(cmd.c_str() + 3);
            queue("!\r");
        }
    };
}
