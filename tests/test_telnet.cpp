// Network port names, and the telnet side of RFC 2217 driven byte by byte as
// a server would: the answers kesta gives, the data it passes on, and every
// way a server's answers to the line setting can fall short.
#include "net/net_name.h"
#include "net/telnet.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// Takes ints so that values above 127 can stand in a braced list, and builds the string byte by
// byte because many of these sequences hold zeros, at which a plain C literal would end.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

// Frames a value as a port control subnegotiation: answer(102, {8}) gives 255 250 44 102 8 255
// 240. The value goes in as it is, with no doubling of 255, so a case that needs a 255 inside its
// value must spell out the whole frame with bytes(). Client requests have the same shape, so tests
// build those here too, with codes below 100.
std::string answer(int cmd, std::initializer_list<int> value)
{
    std::string out = bytes({255, 250, 44, cmd});
    for (int b : value)
        out += static_cast<char>(b);
    return out + bytes({255, 240});
}

// Feeds a server's bytes; the data they carry, and kesta's answers in reply.
std::string feed(telnet_session &s, const std::string &in, std::string *reply = nullptr)
{
    std::string data;
    std::string answers;
    for (char c : in) {
        // The cast keeps byte 255 as 255 where char is signed; otherwise it would be -1. The
        // session carries the parser state, so a command may span several calls.
        const int d = telnet_feed(s, static_cast<unsigned char>(c), answers);
        // A negative result means the byte belonged to a command and carried no data. Zero is a
        // real data byte, hence >= and not >.
        if (d >= 0)
            data += static_cast<char>(d);
    }
    // Overwrites the caller's string, so it holds the answers to this call alone.
    if (reply != nullptr)
        *reply = answers;
    return data;
}

// A session as ser2net leaves it: kesta's greeting sent, all agreed.
telnet_session agreed()
{
    telnet_session s;
    // Must come before the server's bytes: they count as agreement, and so need no answer, only
    // because the greeting has already offered or asked for the same options.
    telnet_greeting(s);
    std::string reply;
    // DO 44, DO 0, WILL 0, DO 3, WILL 3: one agreement for each of the five items in the greeting.
    feed(s, bytes({255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3}), &reply);
    EXPECT_EQ(reply, "");
    return s;
}

// The rate is four bytes, high byte first: 0x0001C200 is 115200. A server answers with the
// client's command code plus 100, so request 1 comes back as 101.
const std::string baud_115200 = answer(101, {0, 1, 0xC2, 0});
const std::string size_8 = answer(102, {8});
const std::string no_parity = answer(103, {1});
const std::string stop_1 = answer(104, {1});
// Command 105 also carries the DTR and RTS answers, so only the value tells that this one is about
// flow control.
const std::string no_flow = answer(105, {1});

// ---------------------------------------------------------------------------

struct name_case {
    const char *name;
    net_kind kind;
    const char *host; // "" when the name is refused
    const char *port;
    // A fragment to be found within the message, not the whole text. Accepted names leave it out,
    // as it is not looked at for them.
    const char *error = "";
};

TEST(net_name, forms)
{
    // The kind is expected even for refused names, since the prefix alone decides it. An accepted
    // port comes back normalised, 007 as 7, and the twenty-digit port is too large for 64 bits, so
    // a conversion that wrapped round could not pass unnoticed.
    const name_case cases[] = {
        {"/dev/ttyUSB0", net_none, "", "", "not a network port name"},
        {"COM4", net_none, "", "", "not a network port name"},
        {"rfc2217", net_none, "", "", "not a network port name"},
        {"rfc2217://127.0.0.1:7000", net_rfc2217, "127.0.0.1", "7000"},
        {"RFC2217://bench-3.lab:7000", net_rfc2217, "bench-3.lab", "7000"},
        {"socket://localhost:1", net_raw, "localhost", "1"},
        {"socket://localhost:65535", net_raw, "localhost", "65535"},
        {"rfc2217://[::1]:2217", net_rfc2217, "::1", "2217"},
        {"socket://localhost:007", net_raw, "localhost", "7"},
        {"socket://localhost", net_raw, "", "", "no port number"},
        {"socket://localhost:", net_raw, "", "", "no port number"},
        {"socket://:7000", net_raw, "", "", "no host"},
        {"socket://localhost:0", net_raw, "", "", "not a number 1..65535"},
        {"socket://localhost:65536", net_raw, "", "", "not a number 1..65535"},
        {"socket://localhost:99999999999999999999", net_raw, "", "", "not a number 1..65535"},
        {"socket://localhost:70a", net_raw, "", "", "not a number 1..65535"},
        {"rfc2217://localhost:7000/", net_rfc2217, "", "", "not a number 1..65535"},
        {"rfc2217://localhost:7000?logging=debug", net_rfc2217, "", "", "not a number"},
        {"rfc2217://::1:2217", net_rfc2217, "", "", "in brackets"},
        {"rfc2217://[::1:2217", net_rfc2217, "", "", "closing ]"},
        {"rfc2217://[::1]2217", net_rfc2217, "", "", "no port number"},
        {"rfc2217://user@host:7000", net_rfc2217, "", "", "a character a host name cannot"},
        {"rfc2217://ho st:7000", net_rfc2217, "", "", "a character a host name cannot"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each name so that no host or error is left over from the row before.
        net_address a;
        const int r = parse_net_name(c.name, &a);
        EXPECT_EQ(net_name_kind(c.name), c.kind);
        if (*c.host != '\0') {
            EXPECT_EQ(r, 0) << a.error;
            EXPECT_EQ(a.kind, c.kind);
            EXPECT_EQ(a.host, c.host);
            EXPECT_EQ(a.port, c.port);
        } else {
            EXPECT_EQ(r, -1);
            // An empty fragment would be found in any message, so every refused row has to give
            // one.
            EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
        }
    }
}

// ---------------------------------------------------------------------------

TEST(telnet, the_greeting_offers_port_control_and_binary)
{
    // WILL 44, WILL 0, WILL 3, DO 0, DO 3, in exactly this order. Option 44 is offered for kesta's
    // side only, which is why a server's own WILL 44 is refused in the next test.
    telnet_session s;
    EXPECT_EQ(telnet_greeting(s),
              bytes({255, 251, 44, 255, 251, 0, 255, 251, 3, 255, 253, 0, 255, 253, 3}));
}

// What the server offers or asks, and what kesta answers to it.
TEST(telnet, options_are_answered_once_and_unknown_ones_refused)
{
    struct option_case {
        const char *name;
        std::string in;
        std::string reply;
    } cases[] = {
        {"agreement to what kesta asked is not answered", bytes({255, 253, 0}), ""},
        {"echo offered is refused", bytes({255, 251, 1}), bytes({255, 254, 1})},
        {"terminal type asked is refused", bytes({255, 253, 24}), bytes({255, 252, 24})},
        {"port control offered by the server is refused", bytes({255, 251, 44}),
         bytes({255, 254, 44})},
        {"binary withdrawn after agreement is acknowledged", bytes({255, 251, 0, 255, 252, 0}),
         bytes({255, 254, 0})},
        {"a repeated agreement gets no second answer", bytes({255, 251, 3, 255, 251, 3}), ""},
        {"a withdrawal of what never was is not answered", bytes({255, 252, 24}), ""},
        {"an empty signature request is answered", bytes({255, 253, 44}) + answer(100, {}),
         answer(0, {'k', 'e', 's', 't', 'a'})},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the greeting has been sent here, so each row starts with offers still open and
        // brings its own agreement where it needs one: the withdrawal row sends WILL 0, which gets
        // no answer, then WONT 0, which gets DONT 0.
        telnet_session s;
        telnet_greeting(s);
        std::string reply;
        EXPECT_EQ(feed(s, c.in, &reply), "");
        EXPECT_EQ(reply, c.reply);
    }
}

TEST(telnet, data_passes_with_iac_undoubled_and_commands_taken_out)
{
    telnet_session s = agreed();
    EXPECT_EQ(feed(s, "!123\r"), "!123\r");
    // The pair 255 255 becomes a single 255, and the NUL after the CR stays because binary mode is
    // agreed.
    EXPECT_EQ(feed(s, bytes({'!', 255, 255, 0, '\r', 0})), bytes({'!', 255, 0, '\r', 0}));
    // NOP, a notification between data bytes, a stray SE: none is data.
    EXPECT_EQ(feed(s, "!1" + bytes({255, 241}) + answer(107, {0x30}) + bytes({255, 240}) + "2"),
              "!12");
    // A subnegotiation cut short by another command is dropped whole.
    EXPECT_EQ(feed(s, bytes({255, 250, 44, 101, 0, 255, 251, 3}) + "x"), "x");
}

TEST(telnet, outside_binary_mode_cr_travels_as_cr_nul)
{
    telnet_session s;
    // Offering binary is not enough to switch it on: without the server's agreement the CR rules
    // still hold.
    telnet_greeting(s);
    // CR NUL loses its NUL, while CR LF passes through with both bytes.
    EXPECT_EQ(feed(s, bytes({'\r', 0, '\r', '\n', 'a'})), "\r\r\na");
    EXPECT_EQ(telnet_data(s, '\r'), bytes({'\r', 0}));
    telnet_session b = agreed();
    EXPECT_EQ(feed(b, bytes({'\r', 0})), bytes({'\r', 0}));
    EXPECT_EQ(telnet_data(b, '\r'), "\r");
}

TEST(telnet, data_going_out_has_iac_doubled)
{
    const telnet_session s = agreed();
    EXPECT_EQ(telnet_data(s, 255), bytes({255, 255}));
    // Compared through bytes() because a literal "\0" would be read as an empty string.
    EXPECT_EQ(telnet_data(s, 0), bytes({0}));
    EXPECT_EQ(telnet_data(s, '!'), "!");
}

TEST(rfc2217, the_line_requests_are_those_of_the_local_link)
{
    // The client's codes, without the 100 that answers add. Code 5 goes out three times, for flow
    // control and then for the two modem lines, and the expected order is part of the check.
    EXPECT_EQ(rfc2217_line_requests(), answer(1, {0, 1, 0xC2, 0}) + answer(2, {8}) +
                                           answer(3, {1}) + answer(4, {1}) + answer(5, {1}) +
                                           answer(5, {9}) + answer(5, {11}) + answer(12, {1}));
}

// The server's answers to the line setting, good and bad.
TEST(rfc2217, answers_that_do_not_confirm_the_line_are_refused)
{
    // A wrong value still counts as answered: 0x2580 is 9600, so that row is answered yet refused.
    // Three bytes 1 C2 00 would also add up to 115200, but the length is wrong and they count as
    // no answer. In the doubled row, 0 255 255 0 0 shrinks to the four bytes 00 FF 00 00, which is
    // 16711680; without undoubling there would be five.
    struct answer_case {
        const char *name;
        std::string in;
        // True once baud rate, data bits, parity, stop bits and flow control have each had a
        // usable answer, in any order. Answers about DTR or RTS do not stand in for the flow
        // control one.
        bool answered;
        const char *refusal; // "" when the line is confirmed
    } cases[] = {
        {"all confirmed", baud_115200 + size_8 + no_parity + stop_1 + no_flow, true, ""},
        {"in another order, with notices between",
         answer(112, {1}) + no_flow + answer(107, {0}) + stop_1 + no_parity + size_8 + baud_115200,
         true, ""},
        {"DTR and RTS answered too",
         baud_115200 + size_8 + no_parity + stop_1 + no_flow + answer(105, {9}) + answer(105, {11}),
         true, ""},
        {"another baud rate",
         answer(101, {0, 0, 0x25, 0x80}) + size_8 + no_parity + stop_1 + no_flow, true,
         "the server set 9600 baud, not 115200"},
        {"a baud rate of the wrong length",
         answer(101, {0x1, 0xC2, 0}) + size_8 + no_parity + stop_1 + no_flow, false,
         "the server did not confirm the baud rate"},
        {"a baud rate with IAC doubled in it",
         bytes({255, 250, 44, 101, 0, 255, 255, 0, 0, 255, 240}) + size_8 + no_parity + stop_1 +
             no_flow,
         true, "the server set 16711680 baud, not 115200"},
        {"7 data bits", baud_115200 + answer(102, {7}) + no_parity + stop_1 + no_flow, true,
         "the server set 7 data bits, not 8"},
        {"even parity", baud_115200 + size_8 + answer(103, {3}) + stop_1 + no_flow, true,
         "the server set even parity, not no parity"},
        {"two stop bits", baud_115200 + size_8 + no_parity + answer(104, {2}) + no_flow, true,
         "the server set 2 stop bits, not 1 stop bit"},
        {"hardware flow control", baud_115200 + size_8 + no_parity + stop_1 + answer(105, {3}),
         true, "the server set hardware flow control, not no flow control"},
        {"XON/XOFF", baud_115200 + size_8 + no_parity + stop_1 + answer(105, {2}), true,
         "the server set XON/XOFF flow control, not no flow control"},
        {"no flow control answer", baud_115200 + size_8 + no_parity + stop_1 + answer(105, {9}),
         false, "the server did not confirm the flow control"},
        {"no parity answer", baud_115200 + size_8 + stop_1 + no_flow, false,
         "the server did not confirm the parity"},
        {"answers as client commands",
         answer(1, {0, 1, 0xC2, 0}) + answer(2, {8}) + answer(3, {1}) + answer(4, {1}) +
             answer(5, {1}),
         false, "the server did not confirm the baud rate"},
        {"answers under another option", bytes({255, 250, 43, 101, 0, 1, 0xC2, 0, 255, 240}), false,
         "the server did not confirm the baud rate"},
        {"an overlong answer",
         bytes({255, 250, 44, 101}) + std::string(40, '\1') + bytes({255, 240}), false,
         "the server did not confirm the baud rate"},
        {"port control refused", bytes({255, 254, 44}), false,
         "the server refused RFC 2217 port control"},
    };
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.name);
        telnet_session s = agreed();
        // Whatever the server answers, well formed or not, none of it may leak into the data.
        EXPECT_EQ(feed(s, c.in), "");
        EXPECT_EQ(rfc2217_answered(s), c.answered);
        // One reason is given even if several settings are missing: with nothing confirmed it is
        // the baud rate, unless port control itself was refused, which is reported instead.
        EXPECT_EQ(rfc2217_check(s), c.refusal);
    }
}

} // namespace
