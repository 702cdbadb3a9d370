// The network link's receive path on a clock the test drives: whatever the
// server sends and whenever it sends it, every wait ends by its deadline and
// a byte that came after the byte time is not taken.
#include "case_name.h"
#include "fake_socket_layer.h"
#include "fake_stop.h"
#include "net/net_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;

std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

std::string sub(std::initializer_list<int> list)
{
    return bytes({255, 250, 44}) + bytes(list) + bytes({255, 240});
}

const std::string negotiation = bytes({255, 253, 44}) + sub({101, 0, 1, 0xC2, 0}) + sub({102, 8}) +
                                sub({103, 1}) + sub({104, 1}) + sub({105, 1});

constexpr auto byte_time = milliseconds(100);
constexpr auto close_time = milliseconds(100);
constexpr auto slack = milliseconds(2); // one read of a full block

struct receive_case {
    const char *name;
    std::string flood; // one repeat of it
    int every_ms;      // how often it comes
    int for_ms;        // for how long
    std::string then;  // and what comes after
    int first;         // what the first receive gives
    bool gone;         // the line has gone away
};

std::ostream &operator<<(std::ostream &os, const receive_case &c)
{
    return os << c.name;
}

const receive_case receive_cases[] = {
    {"nop_flood", bytes({255, 241}), 1, 2000, "!", -1, false},
    {"standing_nop_flood", bytes({255, 241}), 0, 0, "", -1, false},
    {"standing_will_flood", bytes({255, 251, 99}), 0, 0, "", -1, false},
    {"will_flood", bytes({255, 251, 99}), 1, 2000, "!", -1, false},
    {"late_reply_after_a_flood", bytes({255, 241}), 10, 150, "!", -1, false},
    {"reply_in_time_after_a_flood", bytes({255, 241}), 10, 60, "!", '!', false},
    {"endless_subnegotiation", "x", 1, 2000, "", -1, true},
};

class net_receive : public ::testing::TestWithParam<receive_case> {
protected:
    void SetUp() override
    {
        fake_socket::reset();
        fake_socket::arrive(0, negotiation);
        address = parse_port_name("rfc2217://127.0.0.1:7000");
        std::string why;
        line = net_open_port(address, &why);
        ASSERT_NE(line, nullptr) << why;
    }
    void TearDown() override
    {
        if (line != nullptr)
            net_close_port(line);
    }
    port_address address;
    backend_line *line = nullptr;
};

TEST_P(net_receive, waits_end_by_their_deadline_whatever_the_server_sends)
{
    const receive_case &c = GetParam();
    if (c.name == std::string("endless_subnegotiation"))
        fake_socket::arrive(0, bytes({255, 250, 44}));
    if (c.every_ms == 0)
        fake_socket::flood(c.flood); // always there, without end
    for (int t = 0; c.every_ms > 0 && t < c.for_ms; t += c.every_ms)
        fake_socket::arrive(c.every_ms, c.flood);
    fake_socket::arrive(0, c.then);

    std::string gone;
    for (int call = 0; call < 30; ++call) {
        const auto since = fake_socket::now();
        const int got = net_receive_byte(line, &gone);
        EXPECT_LE(fake_socket::now() - since, byte_time + slack) << "call " << call;
        if (got >= 0) {
            EXPECT_LE(fake_socket::last_taken_arrival() - since, byte_time) << "a late byte";
        }
        if (call == 0) {
            EXPECT_EQ(got, c.first);
        }
    }
    EXPECT_EQ(gone.empty(), !c.gone) << gone;

    const auto since = fake_socket::now();
    net_close_port(line);
    line = nullptr;
    EXPECT_LE(fake_socket::now() - since, close_time + slack);
}

INSTANTIATE_TEST_SUITE_P(link, net_receive, ::testing::ValuesIn(receive_cases), case_name{});

// getaddrinfo cannot be cut short: the link leaves a slow lookup behind on
// its own thread when a stop comes.
TEST(net_open, a_stop_cuts_a_slow_name_lookup_short)
{
    fake_socket::reset();
    fake_socket::slow_lookup(milliseconds(3000));
    fake_stop::reset();
    fake_stop::request(143);
    const auto since = std::chrono::steady_clock::now();
    std::string why;
    backend_line *line = net_open_port(parse_port_name("rfc2217://bench-7:2001"), &why);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(why, "stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - since, milliseconds(1000));
    fake_stop::reset();
    fake_socket::reset();
}

} // namespace
