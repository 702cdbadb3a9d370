// The link to a module behind a serial device server: rfc2217://HOST:PORT
// (telnet COM-PORT-OPTION, kesta sets the line) and socket://HOST:PORT (raw
// TCP, the server has set the line). A byte is waited for at most 100 ms and
// a write given 100 ms, as on a local device; telnet commands from the server
// are read and answered inside those waits, and count toward nothing: every
// wait looks at its deadline and the stop after each command it takes, so no
// flood of them holds it. A connection the server closes, or one it breaks
// with a subnegotiation no server sends, is a line that went away: every
// later byte fails at once.
#include "link_clock.h"
#include "net_link.h"
#include "net_socket.h"
#include "port_wait.h"
#include "stop.h"
#include "telnet.h"

#include <algorithm>
#include <chrono>
#include <string>

struct net_line : backend_line {
    port_kind kind = port_kind::socket;
    net_connection connection;
    telnet_session session;
};

namespace {

using steady = std::chrono::steady_clock;
constexpr auto byte_timeout = std::chrono::milliseconds(100);
constexpr auto connect_timeout = std::chrono::seconds(3);
constexpr auto negotiation_timeout = std::chrono::seconds(3);
constexpr auto listener_retry = std::chrono::milliseconds(500);
constexpr std::size_t said_limit = 60;

const std::string broken_reason = "the server sent a telnet subnegotiation longer than " +
                                  std::to_string(telnet_longest_sub) + " bytes";

// Whether a wait must end now: its deadline passed or a stop cut waits.
bool wait_over(steady::time_point deadline)
{
    return stop_cuts_waits() || link_now() >= deadline;
}

net_line *open_failed(net_line *line, std::string *why, std::string reason)
{
    net_close(line->connection, link_now());
    delete line;
    *why = std::move(reason);
    return nullptr;
}

int send_text(net_line &line, const std::string &bytes, steady::time_point deadline)
{
    return net_send(line.connection, reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size(), deadline);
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

std::string closed_reason(const net_line &line, const std::string &said)
{
    std::string reason = line.connection.gone_reason;
    std::string words = said;
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    if (!words.empty())
        reason += " (it said: " + words + ")";
    return reason;
}

// The connection went while kesta negotiated: what the server still had
// to say is read (it may say why) before the reason is given.
net_line *closed_while_negotiating(net_line *line, std::string *why, std::string &said)
{
    const auto deadline = link_now() + byte_timeout;
    while (!wait_over(deadline)) {
        const int byte = net_receive(line->connection, deadline);
        if (byte < 0)
            break;
        std::string ignored;
        const int data = telnet_feed(line->session, static_cast<unsigned char>(byte), ignored);
        if (data >= 0)
            keep_said(said, static_cast<unsigned char>(data));
    }
    return open_failed(line, why, closed_reason(*line, said));
}

// Telnet options, then the line setting once the server has taken
// COM-PORT-OPTION, then its answers. Data bytes before the line is set came
// at another setting, or are the server's own words: they are not the
// module's. The line, or nullptr with why.
net_line *negotiate(net_line *line, std::string *why)
{
    telnet_session &session = line->session;
    session = telnet_session{};
    const auto deadline = link_now() + negotiation_timeout;
    bool asked = false;
    std::string said;
    const auto timed_out = [&] {
        if (link_now() < deadline)
            return open_failed(line, why, "stopped");
        if (!asked)
            return open_failed(line, why,
                               "the server did not take RFC 2217 port control within 3 s");
        return open_failed(line, why, rfc2217_check(session) + " within 3 s");
    };
    const int greeted = send_text(*line, telnet_greeting(session), deadline);
    if (greeted < 0)
        return closed_while_negotiating(line, why, said);
    if (greeted == 0)
        return open_failed(line, why, "the server took no telnet negotiation");
    while (!rfc2217_answered(session)) {
        if (rfc2217_refused(session))
            return open_failed(line, why, rfc2217_check(session));
        if (!asked && session.we[telnet::com_port]) {
            const int sent = send_text(*line, rfc2217_line_requests(), deadline);
            if (sent < 0)
                return closed_while_negotiating(line, why, said);
            if (sent == 0)
                return open_failed(line, why, "the server took no line setting");
            asked = true;
        }
        if (wait_over(deadline))
            return timed_out();
        const int byte = net_receive(line->connection, deadline);
        if (byte == -2)
            return closed_while_negotiating(line, why, said);
        if (byte == -1)
            return timed_out();
        std::string reply;
        const int data = telnet_feed(session, static_cast<unsigned char>(byte), reply);
        if (session.broken)
            return open_failed(line, why, broken_reason);
        if (data >= 0)
            keep_said(said, static_cast<unsigned char>(data));
        const int answered = reply.empty() ? 1 : send_text(*line, reply, deadline);
        if (answered < 0)
            return closed_while_negotiating(line, why, said);
        if (answered == 0)
            return open_failed(line, why, "the server took no telnet answer");
    }
    const std::string refusal = rfc2217_check(session);
    if (!refusal.empty())
        return open_failed(line, why, refusal);
    return line;
}

// The line went away: why kept once; the connection ended when kesta ends
// it, so a server that breaks the protocol is heard no more.
int lost(net_line &line, std::string *gone, const std::string &reason)
{
    if (gone->empty())
        *gone = reason;
    if (line.connection.gone_reason.empty())
        line.connection.gone_reason = reason;
    net_close(line.connection, link_now());
    return -1;
}

} // namespace

backend_line *net_open_port(const port_address &address, std::string *why)
{
    if (!address.unusable.empty()) {
        *why = address.unusable;
        return nullptr;
    }
    auto *line = new net_line;
    line->kind = address.kind;
    const std::string &host = address.host;
    const std::string &port = address.service;
    std::string reason;
    const int connected = net_connect(line->connection, host, port, connect_timeout, &reason);
    switch (connected) {
    case connect_ok:
        break;
    case connect_refused:
        return open_failed(line, why,
                           "nothing listens at " + host + ":" + port + " (" + reason + ")");
    case connect_unreachable:
        return open_failed(line, why,
                           host + ":" + port + " did not answer within 3 s (" + reason + ")");
    case connect_unresolved:
        return open_failed(line, why, "the host " + host + " is not known (" + reason + ")");
    case connect_stopped:
        return open_failed(line, why, "stopped");
    default:
        return open_failed(line, why, reason);
    }
    if (line->kind == port_kind::rfc2217)
        return negotiate(line, why);
    return line;
}

void net_close_port(backend_line *line)
{
    auto *net = static_cast<net_line *>(line);
    // The server sees the end of the connection before kesta goes on, as a
    // local device is released before close returns.
    net_close(net->connection, link_now() + byte_timeout);
    delete net;
}

int net_receive_byte(backend_line *line, std::string *gone)
{
    auto *net = static_cast<net_line *>(line);
    const auto deadline = link_now() + byte_timeout;
    // However many commands come, the wait is the byte's: it ends with a
    // data byte, at its deadline or at a stop, never sooner.
    for (;;) {
        const int byte = net_receive(net->connection, deadline);
        if (byte == -2)
            return lost(*net, gone, net->connection.gone_reason);
        if (byte < 0 || net->kind == port_kind::socket)
            return byte;
        std::string reply;
        const int data = telnet_feed(net->session, static_cast<unsigned char>(byte), reply);
        if (net->session.broken)
            return lost(*net, gone, broken_reason);
        if (!reply.empty() && send_text(*net, reply, deadline) < 0)
            return lost(*net, gone, net->connection.gone_reason);
        if (data >= 0)
            return data;
        if (wait_over(deadline))
            return -1;
    }
}

int net_send_byte(backend_line *line, int byte, std::string *gone)
{
    auto *net = static_cast<net_line *>(line);
    if (!gone->empty())
        return 0;
    const auto c = static_cast<unsigned char>(byte & 0xFF);
    const std::string bytes = net->kind == port_kind::socket ? std::string(1, static_cast<char>(c))
                                                             : telnet_data(net->session, c);
    const int sent = send_text(*net, bytes, link_now() + byte_timeout);
    if (sent < 0)
        lost(*net, gone, net->connection.gone_reason);
    return sent == 1 ? 1 : 0;
}

int net_port_listening(const port_address &address)
{
    if (!address.unusable.empty())
        return -1;
    net_connection connection;
    std::string why;
    const int connected =
        net_connect(connection, address.host, address.service, connect_timeout, &why);
    if (connected == connect_ok) {
        net_close(connection, link_now() + byte_timeout);
        return 1;
    }
    return connected == connect_refused || connected == connect_unreachable ? 0 : -1;
}

int net_wait_for_listener(const port_address &address, steady::time_point deadline)
{
    for (;;) {
        if (stop_cuts_waits())
            return port_wait_stopped;
        // A name that can never work (malformed, an unknown host) is left to
        // the open, which says why.
        if (net_port_listening(address) != 0)
            return 0;
        if (stop_cuts_waits())
            return port_wait_stopped;
        if (steady::now() >= deadline)
            return port_wait_timed_out;
        if (stop_wait_until(std::min(deadline, steady::now() + listener_retry)) != 0)
            return port_wait_stopped;
    }
}

// A device server that closes the connection says why; a network port is
// never this machine's console.
const link_backend net_backend = {
    net_open_port,
    net_close_port,
    net_receive_byte,
    net_send_byte,
    [](const port_address &address) { return net_port_listening(address) != 0; },
    net_wait_for_listener,
    [](const port_address &address) { return address.typed; },
    true,
    false,
};
