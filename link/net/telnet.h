// The telnet side of an RFC 2217 port (telnet COM-PORT-OPTION): what the
// server's bytes mean, what to answer, and what to ask of it. Pure work over
// bytes, no sockets and no clock, so that tests and the fuzz target drive it
// byte by byte as a server would.
//
//   telnet_session        one connection's state: the reader's place in a
//                         command, the options each side has agreed to and
//                         the server's answers to the line setting
//   telnet_greeting(s)    kesta's opening: WILL COM-PORT-OPTION, WILL and DO
//                         BINARY, WILL and DO SUPPRESS-GO-AHEAD
//   telnet_feed(s, b, reply)  one byte from the server: the data byte it
//                         carries (0..255), or -1 when it belongs to a telnet
//                         command; what must be answered (options, the
//                         signature asked for) is appended to reply
//   telnet_data(s, b)     a data byte as it goes to the server: IAC doubled,
//                         CR followed by NUL while the server has not agreed
//                         to binary
//   rfc2217_line_requests()  115200 baud, 8 data bits, no parity, 1 stop bit,
//                         no flow control, DTR off, RTS on, and the server's
//                         received bytes purged
//   rfc2217_check(s)      "" once the server has confirmed baud rate, data
//                         size, parity, stop size and flow control as asked;
//                         otherwise why not ("the server did not confirm the
//                         baud rate", "the server set 9600 baud, not 115200").
//                         DTR and RTS are asked for but never required: a
//                         server on a line without modem lines stays silent.
//   rfc2217_answered(s)   whether all five answers have come
//   rfc2217_refused(s)    whether the server declined COM-PORT-OPTION
//   s.broken              set once a subnegotiation runs past
//                         telnet_longest_sub bytes: no server of the
//                         protocol sends one, and the connection must end
//
// Options other than BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION are
// refused when offered; agreement is answered once (RFC 1143's rule: no
// answer to a change that is no change), so no two peers can loop.
#ifndef KESTA_TELNET_H
#define KESTA_TELNET_H

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace telnet {
inline constexpr unsigned char se = 240;
inline constexpr unsigned char sb = 250;
inline constexpr unsigned char will = 251;
inline constexpr unsigned char wont = 252;
inline constexpr unsigned char do_ = 253;
inline constexpr unsigned char dont = 254;
inline constexpr unsigned char iac = 255;

inline constexpr unsigned char binary = 0;
inline constexpr unsigned char sga = 3;
inline constexpr unsigned char com_port = 44;
} // namespace telnet

namespace rfc2217 {
// Client to server; the server answers each with the same number plus 100.
inline constexpr unsigned char signature = 0;
inline constexpr unsigned char set_baudrate = 1;
inline constexpr unsigned char set_datasize = 2;
inline constexpr unsigned char set_parity = 3;
inline constexpr unsigned char set_stopsize = 4;
inline constexpr unsigned char set_control = 5;
inline constexpr unsigned char purge_data = 12;
inline constexpr unsigned char server_offset = 100;

inline constexpr unsigned char parity_none = 1;
inline constexpr unsigned char stopsize_1 = 1;
inline constexpr unsigned char control_no_flow = 1;
inline constexpr unsigned char control_xon_xoff = 2;
inline constexpr unsigned char control_hardware = 3;
inline constexpr unsigned char control_dtr_off = 9;
inline constexpr unsigned char control_rts_on = 11;
inline constexpr unsigned char purge_received = 1;
} // namespace rfc2217

// The longest subnegotiation a server may send: a signature text and its
// framing, with room to spare.
inline constexpr std::size_t telnet_longest_sub = 256;

struct line_answers {
    bool baud_seen = false;
    std::uint32_t baud = 0;
    bool size_seen = false;
    int size = 0;
    bool parity_seen = false;
    int parity = 0;
    bool stop_seen = false;
    int stop = 0;
    bool flow_seen = false;
    int flow = 0;
};

struct telnet_session {
    enum class at { data, iac, verb, sub, sub_iac, after_cr };
    at state = at::data;
    unsigned char verb = 0;
    // A subnegotiation's option, command and value; longer ones are read
    // to their end and then left unanswered.
    std::array<unsigned char, 16> sub{};
    std::size_t sub_length = 0;
    std::size_t sub_taken = 0; // every byte of it, kept or not
    bool sub_overlong = false;
    bool broken = false;

    std::bitset<256> we;         // options enabled on kesta's side
    std::bitset<256> they;       // options enabled on the server's side
    std::bitset<256> we_asked;   // WILL sent, no answer yet
    std::bitset<256> they_asked; // DO sent, no answer yet
    bool com_port_refused = false;

    line_answers answers;
};

std::string telnet_greeting(telnet_session &s);
int telnet_feed(telnet_session &s, unsigned char byte, std::string &reply);
std::string telnet_data(const telnet_session &s, unsigned char byte);
std::string rfc2217_line_requests();
std::string rfc2217_check(const telnet_session &s);
bool rfc2217_answered(const telnet_session &s);
bool rfc2217_refused(const telnet_session &s);

#endif
