/*
 * Plays a serial link from in-memory scripts. open_port ties a link to its port's own script, or
 * else to the shared one. send_byte records each byte and passes a completed command to the
 * script's responder, which can queue replies for receive_byte. The settings are global, so reset
 * has to run between tests.
 */
#include "fake_link.h"

#include "link.h"

#include <algorithm>
#include <map>

namespace fake_link {

namespace {

script shared;
std::map<std::string, script> own; // ports given a script of their own

} // namespace

// These alias members of shared; reset assigns into that object, so the references stay valid.
std::string &sent = shared.sent;
std::deque<int> &replies = shared.replies;
int &received_count = shared.received_count;
int &timeouts = shared.timeouts;
bool &is_open = shared.is_open;
std::function<void(const std::string &command)> &responder = shared.responder;
int open_result = 0;
std::string open_error = "No such file or directory";
std::string opened_name;
int open_calls = 0;
int open_fails_from = 0;
int gone_after = -1;
std::string gone_text = "Input/output error";

script &script_for(const std::string &port_name)
{
    // Creates the script on first use, which makes open_port choose it for that name. Adding other
    // ports doesn't move it, so the reference holds until reset.
    return own[port_name];
}

void reset()
{
    shared = script{};
    own.clear();
    open_calls = 0;
    open_result = 0;
    open_error = "No such file or directory";
    opened_name.clear();
    open_fails_from = 0;
    gone_after = -1;
    gone_text = "Input/output error";
}

void queue(const std::string &bytes)
{
    for (unsigned char c : bytes)
        replies.push_back(c);
}

void play_module(const module_config &config)
{
    responder = [config, state = module_state{}](const std::string &command) mutable {
        // Drops the leading ! and the closing ;, so "!AB;" gives "AB". The state lives in the
        // closure and carries over between commands.
        const std::string body = command.substr(1, command.size() - 2);
        queue(answer_command(config, state, body).reply);
    };
}

} // namespace fake_link

using namespace fake_link;

struct link_line {
    script *played = nullptr;
};

void link_line_free::operator()(link_line *line) const
{
    line->played->is_open = false;
    delete line;
}

int open_port(port_link &link, const port_address &address)
{
    close_port(link);
    ++open_calls;
    opened_name = address.typed;
    link.gone_reason.clear();
    // With open_fails_from at 3, calls 1 and 2 give open_result and later ones -1; 0 turns this
    // off.
    const int result = open_fails_from > 0 && open_calls >= open_fails_from ? -1 : open_result;
    link.open_error = result == 0 ? "" : open_error;
    if (result != 0)
        return result;
    auto found = own.find(address.typed);
    script &played = found != own.end() ? found->second : shared;
    played.is_open = true;
    link.line.reset(new link_line{&played});
    return 0;
}

namespace {

// A link that was never opened plays the shared script, as a test that
// drives the protocol alone expects.
script &played_by(const port_link &link)
{
    return link.line ? *link.line->played : shared;
}

// The line goes away once gone_after commands have gone out: from then on
// every exchange fails at once, as an unplugged adapter's.
bool line_gone(port_link &link)
{
    const script &s = played_by(link);
    // Each ; in sent counts as one command: with gone_after at 2, the first byte of the third
    // fails.
    if (gone_after < 0 || std::count(s.sent.begin(), s.sent.end(), ';') < gone_after)
        return false;
    if (link.gone_reason.empty())
        link.gone_reason = gone_text;
    return true;
}

} // namespace

int receive_byte(port_link &link)
{
    script &s = played_by(link);
    ++s.received_count;
    // line_gone runs on sends, so replies already queued stay readable until the next send fails.
    if (!link.gone_reason.empty())
        return -1;
    int c = -1;
    if (!s.replies.empty()) {
        c = s.replies.front();
        s.replies.pop_front();
    }
    // A negative entry in replies acts as a timeout, like an empty queue.
    if (c < 0)
        ++s.timeouts;
    return c;
}

int send_byte(port_link &link, int byte)
{
    script &s = played_by(link);
    if (line_gone(link))
        return 0;
    std::string body;
    s.sent += static_cast<char>(byte & 0xFF);
    // The responder runs within the send of the command's last byte, so its replies are queued
    // before the caller reads.
    if (module_hear(s.reader, static_cast<unsigned char>(byte), body) == heard::command &&
        s.responder)
        s.responder("!" + body + ";");
    return 1;
}
