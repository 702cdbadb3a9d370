/*
 * Reads a telnet stream one byte at a time and builds the bytes to send back, with all memory
 * between calls in the caller's telnet_session. telnet_feed is a state machine: it returns data
 * bytes, passes option verbs to negotiate, and passes a finished subnegotiation to subnegotiated,
 * which stores the port's answers in s.answers for the rfc2217_* readers. telnet_greeting has to
 * run before the server's replies are fed in, because it marks the requests whose answers need no
 * reply. Sending the built strings is left to the caller.
 */
#include "telnet.h"

namespace {

using namespace telnet;

constexpr unsigned char cr = 0x0D;

std::string command(unsigned char verb, unsigned char option)
{
    return std::string{static_cast<char>(iac), static_cast<char>(verb), static_cast<char>(option)};
}

// IAC SB COM-PORT-OPTION command value IAC SE, with IAC in the value doubled.
std::string com_port_request(unsigned char cmd, const std::string &value)
{
    // Signature with the value "kesta" becomes FF FA 2C 00 6B 65 73 74 61 FF F0. The closing IAC
    // SE is added after the loop, since a doubled IAC there would count as data and the
    // subnegotiation would not end.
    std::string out = command(sb, com_port);
    out += static_cast<char>(cmd);
    for (char c : value) {
        out += c;
        if (static_cast<unsigned char>(c) == iac)
            out += c;
    }
    out += static_cast<char>(iac);
    out += static_cast<char>(se);
    return out;
}

// What kesta agrees to run on its own side. It must cover what telnet_greeting offers, or the
// server's DO to such an offer would be answered with WONT.
bool wanted(unsigned char option)
{
    return option == binary || option == sga || option == com_port;
}

// The server may run an option on its side: BINARY and SUPPRESS-GO-AHEAD.
// COM-PORT-OPTION is kesta's to offer, never the server's.
bool wanted_from_server(unsigned char option)
{
    return option == binary || option == sga;
}

// WILL and WONT work on they and they_asked, DO and DONT on we and we_asked. A set asked bit means
// the verb answers kesta's own request, so an agreed option is switched on silently. After the
// greeting's WILL 44, the server's DO 44 sets we[44] and adds nothing to reply, while DO 1 gets
// WONT 1.
void negotiate(telnet_session &s, unsigned char verb, unsigned char option, std::string &reply)
{
    switch (verb) {
    case will:
        if (s.they[option])
            break;
        if (wanted_from_server(option)) {
            s.they[option] = true;
            if (!s.they_asked[option])
                reply += command(do_, option);
        } else if (!s.they_asked[option]) {
            reply += command(dont, option);
        }
        s.they_asked[option] = false;
        break;
    case wont:
        if (s.they[option]) {
            s.they[option] = false;
            if (!s.they_asked[option])
                reply += command(dont, option);
        }
        s.they_asked[option] = false;
        break;
    case do_:
        if (s.we[option])
            break;
        if (wanted(option)) {
            s.we[option] = true;
            if (!s.we_asked[option])
                reply += command(will, option);
        } else {
            reply += command(wont, option);
        }
        s.we_asked[option] = false;
        break;
    case dont:
        // Final for the session: a later DO does not clear the flag, and rfc2217_check reports it
        // ahead of everything else.
        if (option == com_port)
            s.com_port_refused = true;
        if (s.we[option]) {
            s.we[option] = false;
            if (!s.we_asked[option])
                reply += command(wont, option);
        }
        s.we_asked[option] = false;
        break;
    default:
        break;
    }
}

// A whole subnegotiation has come: the server's answers to the line setting
// are kept; a request for kesta's signature is answered.
void subnegotiated(telnet_session &s, std::string &reply)
{
    // sub[0] is the option and sub[1] the command, so both must be there. An overlong one is
    // dropped whole, as only its beginning was kept.
    if (s.sub_overlong || s.sub_length < 2 || s.sub[0] != com_port)
        return;
    const unsigned char cmd = s.sub[1];
    const unsigned char *value = s.sub.data() + 2;
    const std::size_t length = s.sub_length - 2;
    line_answers &a = s.answers;
    switch (cmd) {
    case rfc2217::server_offset + rfc2217::signature:
        if (length == 0 && s.we[com_port])
            reply += com_port_request(rfc2217::signature, "kesta");
        break;
    case rfc2217::server_offset + rfc2217::set_baudrate:
        if (length == 4) {
            a.baud_seen = true;
            // Highest byte first: 00 00 25 80 is 0x25 * 256 + 0x80 = 9600. The casts come before
            // the shifts because a byte promoted to int could overflow when shifted by 24.
            a.baud = static_cast<std::uint32_t>(value[0]) << 24 |
                     static_cast<std::uint32_t>(value[1]) << 16 |
                     static_cast<std::uint32_t>(value[2]) << 8 | value[3];
        }
        break;
    case rfc2217::server_offset + rfc2217::set_datasize:
        if (length == 1) {
            a.size_seen = true;
            a.size = value[0];
        }
        break;
    case rfc2217::server_offset + rfc2217::set_parity:
        if (length == 1) {
            a.parity_seen = true;
            a.parity = value[0];
        }
        break;
    case rfc2217::server_offset + rfc2217::set_stopsize:
        if (length == 1) {
            a.stop_seen = true;
            a.stop = value[0];
        }
        break;
    case rfc2217::server_offset + rfc2217::set_control:
        // Only the outbound flow control answers (1..3) matter here; DTR,
        // RTS, BREAK and inbound flow control answers pass unremarked.
        if (length == 1 && value[0] >= rfc2217::control_no_flow &&
            value[0] <= rfc2217::control_hardware) {
            // Without the range test, answers to the DTR (9) and RTS (11) requests, sent after the
            // flow control request, would overwrite this value.
            a.flow_seen = true;
            a.flow = value[0];
        }
        break;
    default:
        break; // line and modem state notices, purge answers, flow suspension
    }
}

std::string parity_name(int parity)
{
    switch (parity) {
    case 1:
        return "no parity";
    case 2:
        return "odd parity";
    case 3:
        return "even parity";
    case 4:
        return "mark parity";
    case 5:
        return "space parity";
    default:
        return "parity " + std::to_string(parity);
    }
}

std::string stop_name(int stop)
{
    switch (stop) {
    case 1:
        return "1 stop bit";
    case 2:
        return "2 stop bits";
    case 3:
        return "1.5 stop bits";
    default:
        return "stop size " + std::to_string(stop);
    }
}

std::string flow_name(int flow)
{
    switch (flow) {
    case rfc2217::control_no_flow:
        return "no flow control";
    case rfc2217::control_xon_xoff:
        return "XON/XOFF flow control";
    // Only 3 gets here: subnegotiated stores nothing outside 1..3, and rfc2217_check asks for a
    // name only after flow_seen is set.
    default:
        return "hardware flow control";
    }
}

} // namespace

std::string telnet_greeting(telnet_session &s)
{
    std::string out;
    // The asked bits are set along with the offers, so negotiate takes the server's DO or DONT as
    // the answer and does not answer back.
    for (unsigned char option : {com_port, binary, sga}) {
        s.we_asked[option] = true;
        out += command(will, option);
    }
    for (unsigned char option : {binary, sga}) {
        s.they_asked[option] = true;
        out += command(do_, option);
    }
    return out;
}

int telnet_feed(telnet_session &s, unsigned char byte, std::string &reply)
{
    using at = telnet_session::at;
    switch (s.state) {
    case at::after_cr:
        // Outside binary mode a CR travels as CR NUL or CR LF (RFC 854).
        s.state = at::data;
        // The NUL was padding. Any other byte is read as ordinary data with the state already back
        // at data, so CR LF gives 13 then 10, and an IAC or a second CR is still recognised.
        if (byte == 0)
            return -1;
        [[fallthrough]];
    case at::data:
        if (byte == iac) {
            s.state = at::iac;
            return -1;
        }
        // The CR is delivered now; the state only affects the byte after it. In binary mode a NUL
        // after a CR is real data and is kept.
        if (byte == cr && !s.they[binary])
            s.state = at::after_cr;
        return byte;
    case at::iac:
        if (byte == iac) {
            s.state = at::data;
            return byte;
        }
        // IAC (255) was taken above, so this is 251..254, the four option verbs. The option byte
        // comes with the next call, so the verb is kept in s.
        if (byte >= will) {
            s.verb = byte;
            s.state = at::verb;
        } else if (byte == sb) {
            s.sub_length = 0;
            s.sub_taken = 0;
            s.sub_overlong = false;
            s.state = at::sub;
        } else {
            s.state = at::data; // NOP, GA, AYT, a stray SE and the like
        }
        return -1;
    case at::verb:
        negotiate(s, s.verb, byte, reply);
        s.state = at::data;
        return -1;
    case at::sub:
        if (byte == iac) {
            s.state = at::sub_iac;
            return -1;
        }
        break;
    case at::sub_iac:
        if (byte == se) {
            subnegotiated(s, reply);
            s.state = at::data;
            return -1;
        }
        if (byte != iac) {
            // A subnegotiation cut off by another command: dropped, and the
            // byte read as that command.
            s.state = at::iac;
            // The byte is not IAC and the state is now iac, so the call goes one level deep and no
            // further.
            return telnet_feed(s, byte, reply);
        }
        s.state = at::sub;
        break;
    }
    // A byte of a subnegotiation.
    if (++s.sub_taken > telnet_longest_sub)
        s.broken = true;
    // The 17th byte no longer fits and sets sub_overlong; counting goes on in sub_taken until the
    // 257th sets broken. Reading continues even then, so the caller has to look at broken.
    if (s.sub_length < s.sub.size())
        s.sub[s.sub_length++] = byte;
    else
        s.sub_overlong = true;
    return -1;
}

std::string telnet_data(const telnet_session &s, unsigned char byte)
{
    // 0xFF goes out as FF FF, and CR as 0D 00 until the server agrees to binary. The test is on
    // we, the sending side; telnet_feed tests they for the other direction.
    std::string out(1, static_cast<char>(byte));
    if (byte == iac)
        out += static_cast<char>(iac);
    else if (byte == cr && !s.we[binary])
        out += '\0';
    return out;
}

std::string rfc2217_line_requests()
{
    using namespace rfc2217;
    const std::uint32_t baud = 115200;
    std::string out;
    // 115200 is 0x0001C200, so the value goes out as 00 01 C2 00, the byte order subnegotiated
    // reads.
    out += com_port_request(
        set_baudrate, std::string{static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                                  static_cast<char>(baud >> 8), static_cast<char>(baud)});
    out += com_port_request(set_datasize, std::string(1, '\x08'));
    out += com_port_request(set_parity, std::string(1, static_cast<char>(parity_none)));
    out += com_port_request(set_stopsize, std::string(1, static_cast<char>(stopsize_1)));
    out += com_port_request(set_control, std::string(1, static_cast<char>(control_no_flow)));
    out += com_port_request(set_control, std::string(1, static_cast<char>(control_dtr_off)));
    out += com_port_request(set_control, std::string(1, static_cast<char>(control_rts_on)));
    // A port the server kept open may hold bytes from before: a fresh local
    // open starts with an empty queue, so does this one.
    out += com_port_request(purge_data, std::string(1, static_cast<char>(purge_received)));
    return out;
}

bool rfc2217_answered(const telnet_session &s)
{
    const line_answers &a = s.answers;
    return a.baud_seen && a.size_seen && a.parity_seen && a.stop_seen && a.flow_seen;
}

bool rfc2217_refused(const telnet_session &s)
{
    return s.com_port_refused;
}

std::string rfc2217_check(const telnet_session &s)
{
    const line_answers &a = s.answers;
    // Below, each seen flag is tested before its value: an unanswered field still holds 0 and
    // would read as "the server set 0 baud". The first problem found ends the check, so the text
    // names just one.
    if (s.com_port_refused)
        return "the server refused RFC 2217 port control";
    if (!a.baud_seen)
        return "the server did not confirm the baud rate";
    if (a.baud != 115200)
        return "the server set " + std::to_string(a.baud) + " baud, not 115200";
    if (!a.size_seen)
        return "the server did not confirm the data size";
    if (a.size != 8)
        return "the server set " + std::to_string(a.size) + " data bits, not 8";
    if (!a.parity_seen)
        return "the server did not confirm the parity";
    if (a.parity != rfc2217::parity_none)
        return "the server set " + parity_name(a.parity) + ", not no parity";
    if (!a.stop_seen)
        return "the server did not confirm the stop size";
    if (a.stop != rfc2217::stopsize_1)
        return "the server set " + stop_name(a.stop) + ", not 1 stop bit";
    if (!a.flow_seen)
        return "the server did not confirm the flow control";
    if (a.flow != rfc2217::control_no_flow)
        return "the server set " + flow_name(a.flow) + ", not no flow control";
    return "";
}
