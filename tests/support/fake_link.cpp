#include "fake_link.h"

#include "link.h"

namespace fake_link {

std::string sent;
std::deque<int> replies;
int received_count = 0;
int timeouts = 0;
int open_result = 0;
std::string open_error = "No such file or directory";
std::string opened_name;
int open_calls = 0;
bool is_open = false;
std::function<void(const std::string &command)> responder;

namespace {
module_reader reader; // the command being sent
}

void reset()
{
    sent.clear();
    replies.clear();
    reader = {};
    received_count = timeouts = open_calls = 0;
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

void play_module(const module_config &config)
{
    responder = [config, state = module_state{}](const std::string &command) mutable {
        const std::string body = command.substr(1, command.size() - 2);
        queue(answer_command(config, state, body).reply);
    };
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
    is_open = false;
}

int receive_byte()
{
    ++received_count;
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
    std::string body;
    sent += static_cast<char>(byte & 0xFF);
    if (module_hear(reader, static_cast<unsigned char>(byte), body) == heard::command && responder)
        responder("!" + body + ";");
    return 1;
}
