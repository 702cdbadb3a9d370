// The link to a module behind a serial device server: rfc2217://HOST:PORT
// (telnet COM-PORT-OPTION, kesta sets the line) and socket://HOST:PORT (raw
// TCP, the server has set the line). A byte is waited for at most 100 ms and
// a write given 100 ms, as on a local device; telnet commands from the server
// are read and answered inside those waits. A connection the server closes
// is a device that went away: every later byte fails at once, and
// open_port_error() says why.
#include "link_backends.h"
#include "net_name.h"
#include "net_socket.h"
#include "telnet.h"

#include <chrono>
#include <string>

namespace {

using steady = std::chrono::steady_clock;
constexpr auto byte_timeout = std::chrono::milliseconds(100);
constexpr auto connect_timeout = std::chrono::seconds(3);
constexpr auto negotiation_timeout = std::chrono::seconds(3);
constexpr std::size_t said_limit = 60;

bool is_open = false;
bool gone = false;
net_kind kind = net_none;
telnet_session session;
std::string error;

int open_failed(std::string reason)
{
    net_close(steady::now());
    error = std::move(reason);
    is_open = false;
    return -1;
}

int send_text(const std::string &bytes, steady::time_point deadline)
{
    return net_send(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), deadline);
}

// What a server says in words before it closes ("Port already in use"),
// kept printable for the reason: it is the server's text, not kesta's.
void keep_said(std::string &said, unsigned char byte)
{
    if (said.size() >= said_limit)
        return;
    if (byte == '\r' || byte == '\n') {
        if (!said.empty() && said.back() != ' ')
            said += ' ';
    } else if (byte >= 0x20 && byte < 0x7F) {
        said += static_cast<char>(byte);
    } else {
        static const char hex[] = "0123456789abcdef";
        said += "\\x";
        said += hex[byte >> 4];
        said += hex[byte & 15];
    }
}

std::string closed_reason(const std::string &said)
{
    std::string reason = net_gone_reason();
    std::string words = said;
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    if (!words.empty())
        reason += " (it said: " + words + ")";
    return reason;
}

// The connection went while kesta negotiated: what the server still had
// to say is read (it may say why) before the reason is given.
int closed_while_negotiating(std::string &said)
{
    const auto deadline = steady::now() + byte_timeout;
    for (;;) {
        const int byte = net_receive(deadline);
        if (byte < 0)
            break;
        std::string ignored;
        const int data = telnet_feed(session, static_cast<unsigned char>(byte), ignored);
        if (data >= 0)
            keep_said(said, static_cast<unsigned char>(data));
    }
    return open_failed(closed_reason(said));
}

// Telnet options, then the line setting once the server has taken
// COM-PORT-OPTION, then its answers. Data bytes before the line is set came
// at another setting, or are the server's own words: they are not the
// module's.
int negotiate()
{
    session = telnet_session{};
    const auto deadline = steady::now() + negotiation_timeout;
    bool asked = false;
    std::string said;
    const int greeted = send_text(telnet_greeting(session), deadline);
    if (greeted < 0)
        return closed_while_negotiating(said);
    if (greeted == 0)
        return open_failed("the server took no telnet negotiation");
    while (!rfc2217_answered(session)) {
        if (rfc2217_refused(session))
            return open_failed(rfc2217_check(session));
        if (!asked && session.we[telnet::com_port]) {
            const int sent = send_text(rfc2217_line_requests(), deadline);
            if (sent < 0)
                return closed_while_negotiating(said);
            if (sent == 0)
                return open_failed("the server took no line setting");
            asked = true;
        }
        const int byte = net_receive(deadline);
        if (byte == -2)
            return closed_while_negotiating(said);
        if (byte == -1) {
            if (steady::now() < deadline)
                return open_failed("stopped");
            if (!asked)
                return open_failed("the server did not take RFC 2217 port control within 3 s");
            return open_failed(rfc2217_check(session) + " within 3 s");
        }
        std::string reply;
        const int data = telnet_feed(session, static_cast<unsigned char>(byte), reply);
        if (data >= 0)
            keep_said(said, static_cast<unsigned char>(data));
        const int answered = reply.empty() ? 1 : send_text(reply, deadline);
        if (answered < 0)
            return closed_while_negotiating(said);
        if (answered == 0)
            return open_failed("the server took no telnet answer");
    }
    const std::string refusal = rfc2217_check(session);
    if (!refusal.empty())
        return open_failed(refusal);
    return 0;
}

int lost()
{
    if (!gone) {
        gone = true;
        error = net_gone_reason();
    }
    return -1;
}

} // namespace

int net_open_port(const char *name)
{
    net_close_port();
    error.clear();
    gone = false;
    net_address address;
    if (parse_net_name(name, &address) != 0)
        return open_failed(address.error);
    std::string why;
    const int connected = net_connect(address.host, address.port, connect_timeout, &why);
    switch (connected) {
    case connect_ok:
        break;
    case connect_refused:
        return open_failed("nothing listens at " + address.host + ":" + address.port + " (" + why +
                           ")");
    case connect_unreachable:
        return open_failed(address.host + ":" + address.port + " did not answer within 3 s (" +
                           why + ")");
    case connect_unresolved:
        return open_failed("the host " + address.host + " is not known (" + why + ")");
    case connect_stopped:
        return open_failed("stopped");
    default:
        return open_failed(why);
    }
    kind = address.kind;
    if (kind == net_rfc2217 && negotiate() != 0)
        return -1;
    is_open = true;
    return 0;
}

const char *net_open_port_error()
{
    return error.c_str();
}

void net_close_port()
{
    if (!is_open)
        return;
    // The server sees the end of the connection before kesta goes on, as a
    // local device is released before close returns.
    net_close(steady::now() + byte_timeout);
    is_open = false;
}

int net_receive_byte()
{
    if (!is_open || gone)
        return -1;
    const auto deadline = steady::now() + byte_timeout;
    for (;;) {
        const int byte = net_receive(deadline);
        if (byte == -2)
            return lost();
        if (byte < 0 || kind == net_raw)
            return byte;
        std::string reply;
        const int data = telnet_feed(session, static_cast<unsigned char>(byte), reply);
        if (!reply.empty() && send_text(reply, deadline) < 0)
            return lost();
        if (data >= 0)
            return data;
    }
}

int net_send_byte(int byte)
{
    if (!is_open || gone)
        return 0;
    const auto c = static_cast<unsigned char>(byte & 0xFF);
    const std::string bytes =
        kind == net_raw ? std::string(1, static_cast<char>(c)) : telnet_data(session, c);
    const int sent = send_text(bytes, steady::now() + byte_timeout);
    if (sent < 0)
        lost();
    return sent == 1 ? 1 : 0;
}

int net_port_listening(const char *name)
{
    net_address address;
    if (parse_net_name(name, &address) != 0)
        return -1;
    std::string why;
    const int connected = net_connect(address.host, address.port, connect_timeout, &why);
    if (connected == connect_ok) {
        net_close(steady::now() + byte_timeout);
        return 1;
    }
    return connected == connect_refused || connected == connect_unreachable ? 0 : -1;
}
