// kesta through a serial device server: Debian's ser2net on 127.0.0.1 in
// front of kesta-sim's pseudo-terminal, with an RFC 2217 accepter and a raw
// TCP one, and scripted servers for the faults a network adds. The console,
// the exit status and every byte the module received are compared exactly
// with what a pass on the pseudo-terminal itself gives.
#include "case_name.h"
#include "device_server.h"
#include "module.h"
#include "pass_model.h"
#include "processes.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// The line kesta sets on a local device, as the simulator reports it.
const char kesta_line[] =
    "115200 8N1 -crtscts -ixon -ixoff -icrnl -inlcr -igncr -istrip -opost -icanon -echo -isig";

std::string telnet_bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// IAC SB COM-PORT-OPTION cmd value... IAC SE
std::string com_port_answer(int cmd, std::initializer_list<int> value)
{
    std::string out = telnet_bytes({255, 250, 44, cmd});
    for (int b : value)
        out += static_cast<char>(b);
    return out + telnet_bytes({255, 240});
}

const std::string do_com_port = telnet_bytes({255, 253, 44});
const std::string good_answers = com_port_answer(101, {0, 1, 0xC2, 0}) + com_port_answer(102, {8}) +
                                 com_port_answer(103, {1}) + com_port_answer(104, {1}) +
                                 com_port_answer(105, {1});

// A server of the test's own: a listening socket on a free port of
// 127.0.0.1 and the thread that serves its first client, stopped and joined
// when the test ends (a server whose thread reads its own members stops it
// in its own destructor, before they go).
struct loopback_server {
    int listener = -1;
    int port = 0;
    std::atomic<bool> done{false};
    std::thread thread;

    void listen_on_loopback(int backlog)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, backlog), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length), 0);
        port = ntohs(a.sin_port);
    }

    // The first client (accept4's flags), or -1 when the test ended first.
    int first_client(int flags)
    {
        pollfd p{listener, POLLIN, 0};
        while (!done && poll(&p, 1, 50) == 0) {
        }
        return done ? -1 : accept4(listener, nullptr, nullptr, flags);
    }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    ~loopback_server()
    {
        stop();
        if (listener >= 0)
            close(listener);
    }
};

// A thread that plays a script to the first client: for each step, wait,
// then send bytes; then close, or keep the connection until the test ends.
struct scripted_server : loopback_server {
    struct step {
        int wait_ms;
        std::string bytes;
    };

    void start(std::vector<step> steps, bool close_after, int backlog = 4)
    {
        listen_on_loopback(backlog);
        if (steps.empty() || ::testing::Test::HasFatalFailure())
            return; // never accepts
        thread = std::thread([this, steps = std::move(steps), close_after] {
            const int fd = first_client(0);
            if (fd < 0)
                return;
            for (const step &s : steps) {
                drain(fd, s.wait_ms);
                if (!s.bytes.empty() && write(fd, s.bytes.data(), s.bytes.size()) < 0)
                    break;
            }
            // Closed as a server closes: what the client sent read first,
            // so the close is an end of stream, not a reset.
            drain(fd, 50);
            while (!close_after && !done)
                drain(fd, 50);
            close(fd);
        });
    }

    // Reads and drops what the client sends for wait_ms.
    static void drain(int fd, int wait_ms)
    {
        const auto until = steady::now() + milliseconds(wait_ms);
        char buffer[256];
        for (auto now = steady::now(); now < until; now = steady::now()) {
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<milliseconds>(until - now).count();
            if (poll(&p, 1, static_cast<int>(left) + 1) > 0 && read(fd, buffer, sizeof buffer) <= 0)
                return;
        }
    }
};

class net_e2e : public sim_fixture {
protected:
    net_e2e() : sim_fixture("kesta-net") {}

    void TearDown() override
    {
        stop_child(server_pid);
        if (HasFailure())
            std::fprintf(stderr, "--- ser2net ---\n%s", read_file(dir / "ser2net.out").c_str());
        sim_fixture::TearDown();
    }

    std::string start_sim(std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {sim_path, "--record", (dir / "received").string(),
                                         "--report-line", (dir / "line").string()};
        args.insert(args.end(), options.begin(), options.end());
        return spawn_sim(args);
    }

    // ser2net with one connection to the simulator's device; its port.
    int start_ser2net_for(const std::string &device, const std::string &accepter,
                          const std::string &line)
    {
        const int port = free_tcp_port();
        const int err = open_write(dir / "ser2net.out");
        server_pid = start_ser2net(dir, ser2net_connection("module", accepter, port, device, line),
                                   {port}, err);
        close(err);
        return server_pid > 0 ? port : 0;
    }

    // The simulator behind ser2net; the server's port, 0 when either did not
    // start (ser2net.out and the simulator's output say which).
    int start_sim_behind_ser2net(const std::string &accepter, const std::string &line)
    {
        const std::string device = start_sim();
        return device.empty() ? 0 : start_ser2net_for(device, accepter, line);
    }

    child_run run_kesta(const std::vector<std::string> &args, const std::string &input)
    {
        std::vector<std::string> argv = {kesta_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_child({argv}, input, std::chrono::seconds(60));
    }

    json only_record()
    {
        std::istringstream in(read_file(dir / "passes.log"));
        std::string line;
        std::getline(in, line);
        return line.empty() ? json() : json::parse(line);
    }

    pid_t server_pid = -1;
};

// ---------------------------------------------------------------------------
// Whole passes through ser2net.

struct accepter_case {
    const char *name;
    const char *accepter; // ser2net's accepter in front of TCP ("": raw)
    const char *scheme;   // what kesta is given
    const char *line;     // the line ser2net sets on the device at connect
    std::vector<module_view> passes;
    std::string keys;
};

std::ostream &operator<<(std::ostream &os, const accepter_case &c)
{
    return os << c.name;
}

const accepter_case accepter_cases[] = {
    // ser2net starts the device at 9600: only kesta's negotiation makes the
    // line the module's. Two passes: the second connects afresh.
    {"rfc2217_sets_the_line",
     "telnet(rfc2217)",
     "rfc2217://",
     "9600n81",
     {healthy_module(), healthy_module()},
     "\ny\nq\n"},
    {"raw_tcp_on_the_servers_line", "", "socket://", "115200n81", {healthy_module()}, "\nq\n"},
    // Raw TCP sets nothing: a server set up for another line fails the pass.
    {"raw_tcp_on_a_wrong_line_fails", "", "socket://", "9600n81", {failing_module()}, "\nq\n"},
};

class passes : public net_e2e, public ::testing::WithParamInterface<accepter_case> {};

TEST_P(passes, through_ser2net_are_those_of_a_local_device)
{
    const accepter_case &c = GetParam();
    if (ser2net_path().empty())
        GTEST_SKIP() << "ser2net is not installed";
    const int port = start_sim_behind_ser2net(c.accepter, c.line);
    ASSERT_GT(port, 0);
    const std::string name = std::string(c.scheme) + "127.0.0.1:" + std::to_string(port);

    const child_run r = run_kesta({name}, c.keys);

    std::string out;
    std::string received;
    for (const module_view &v : c.passes) {
        out += pass_text(v);
        received += commands();
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(printable(r.out), printable(out + std::string(closing_line)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(printable(read_file(dir / "received")), printable(received));
    if (c.passes.front().id != -1) {
        EXPECT_EQ(read_file(dir / "line").substr(0, sizeof kesta_line - 1), kesta_line);
    }
}

INSTANTIATE_TEST_SUITE_P(net, passes, ::testing::ValuesIn(accepter_cases), case_name{});

// A second client while kesta's first holds the port: ser2net turns it away
// in words, and kesta shows the open failure with the server's words in the
// record.
TEST_F(net_e2e, a_second_client_is_turned_away_by_the_server)
{
    if (ser2net_path().empty())
        GTEST_SKIP() << "ser2net is not installed";
    const int port = start_sim_behind_ser2net("telnet(rfc2217)", "115200n81");
    ASSERT_GT(port, 0);
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    scripted_server::drain(first, 300);

    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    const child_run r = run_kesta({"--log", (dir / "passes.log").string(), name}, "\nq\n");
    close(first);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable(r.out), printable(open_error(name)));
    const json record = only_record();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["opened"], false);
    EXPECT_NE(record["error"].get<std::string>().find("Port already in use"), std::string::npos)
        << record["error"];
}

// ---------------------------------------------------------------------------
// Servers that fail kesta, scripted: the open fails with a reason in the
// record, or the pass goes on as on a device that went away.

struct fault_case {
    const char *name;
    const char *scheme;
    std::vector<scripted_server::step> steps;
    bool close_after;
    const char *reason;         // in the record's error (opened false) or failures
    bool opens = false;         // the pass runs; reason is among its failures
    std::string port_name = {}; // in place of 127.0.0.1:PORT
};

std::ostream &operator<<(std::ostream &os, const fault_case &c)
{
    return os << c.name;
}

const fault_case fault_cases[] = {
    {"refused", "rfc2217://", {}, true, "nothing listens at 127.0.0.1:"},
    {"not_a_known_host",
     "rfc2217://",
     {},
     true,
     "is not known",
     false,
     "rfc2217://kesta-no-such-host.invalid:7000"},
    {"no_port_number", "socket://", {}, true, "no port number", false, "socket://127.0.0.1"},
    {"never_speaks",
     "rfc2217://",
     {{0, ""}},
     false,
     "the server did not take RFC 2217 port control within 3 s"},
    {"closes_at_once", "rfc2217://", {{0, ""}}, true, "the server closed the connection"},
    {"turns_kesta_away_in_words",
     "rfc2217://",
     {{0, "Port already in use\r\n"}},
     true,
     "the server closed the connection (it said: Port already in use)"},
    {"refuses_port_control",
     "rfc2217://",
     {{0, telnet_bytes({255, 254, 44})}},
     false,
     "the server refused RFC 2217 port control"},
    {"sets_another_baud_rate",
     "rfc2217://",
     {{0, do_com_port}, {100, com_port_answer(101, {0, 0, 0x25, 0x80})}},
     false,
     "the server set 9600 baud, not 115200"},
    {"leaves_flow_control_unconfirmed",
     "rfc2217://",
     {{0, do_com_port},
      {100, com_port_answer(101, {0, 1, 0xC2, 0}) + com_port_answer(102, {8}) +
                com_port_answer(103, {1}) + com_port_answer(104, {1})}},
     false,
     "the server did not confirm the flow control within 3 s"},
    // Closed in the middle of a pass: the identity is answered, then the
    // line is gone and every later exchange fails at once.
    {"closes_in_mid_pass_rfc2217",
     "rfc2217://",
     {{0, do_com_port}, {100, good_answers}, {30, "!123\r"}},
     true,
     "The line hung up: the server closed the connection",
     true},
    {"closes_in_mid_pass_raw",
     "socket://",
     {{30, "!123\r"}},
     true,
     "The line hung up: the server closed the connection",
     true},
};

class faults : public net_e2e, public ::testing::WithParamInterface<fault_case> {};

TEST_P(faults, take_the_paths_a_local_device_takes)
{
    const fault_case &c = GetParam();
    scripted_server server;
    server.start(c.steps, c.close_after); // no steps: bound, then closed below

    std::string name = std::string(c.scheme) + "127.0.0.1:" + std::to_string(server.port);
    if (c.steps.empty()) {
        close(server.listener);
        server.listener = -1;
    }
    if (!c.port_name.empty())
        name = c.port_name;

    const auto started = steady::now();
    const child_run r = run_kesta({"--log", (dir / "passes.log").string(), name}, "\nq\n");
    const double seconds = std::chrono::duration<double>(steady::now() - started).count();
    const json record = only_record();
    ASSERT_TRUE(record.is_object()) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    if (!c.opens) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(printable(r.out), printable(open_error(name)));
        EXPECT_EQ(record["opened"], false);
        EXPECT_NE(record["error"].get<std::string>().find(c.reason), std::string::npos)
            << record["error"];
        // Time-outs are a few seconds, and nothing waits longer.
        EXPECT_LT(seconds, 8.0);
        return;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(record["opened"], true);
    EXPECT_EQ(record["module_id"], 123);
    EXPECT_EQ(record["software_version"], -1);
    EXPECT_EQ(record["failures"].back(), c.reason) << record["failures"];
    // A line that is gone fails every later exchange at once, not after
    // 100 ms a byte: only the pass's pauses and tones remain.
    EXPECT_LT(seconds, pass_floor(failing_module(123, -1)) + 2.0);
}

INSTANTIATE_TEST_SUITE_P(net, faults, ::testing::ValuesIn(fault_cases), case_name{});

// A server that closes in the middle of a production run's pass: the
// station's fault, with the reason, not the unit's failure.
TEST_F(net_e2e, a_server_that_closes_mid_pass_is_an_error_not_a_failure)
{
    scripted_server server;
    server.start({{30, "!123\r"}}, true);
    const std::string name = "socket://127.0.0.1:" + std::to_string(server.port);
    const child_run r =
        run_kesta({"--log", (dir / "passes.log").string(), "--passes", "1", name}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Closing port...\nPass 1: ERROR (the line went away: the server closed "
                         "the connection)\nClosing port...\n1 pass: 0 passed, 0 failed, 1 ended "
                         "in error\n"),
              std::string::npos)
        << r.out;
    const json record = only_record();
    EXPECT_EQ(record["verdict"], "error");
    EXPECT_EQ(record["error"], "the server closed the connection");
    EXPECT_EQ(record["module_id"], 123);
    EXPECT_EQ(record["failures"].back(), "The line hung up: the server closed the connection");
}

// A server that never completes the connection (its queue is full) is given
// a few seconds, and a stop ends that wait at once.
TEST_F(net_e2e, a_connect_that_hangs_times_out_and_a_stop_ends_it)
{
    scripted_server server;
    server.start({}, false, 0);
    // Fill the listener's queue: further connection requests go unanswered.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Non-blocking: the later ones stay in progress, as intended.
        (void)connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(100));
    const std::string name = "socket://127.0.0.1:" + std::to_string(server.port);

    auto started = steady::now();
    const child_run r = run_kesta({"--log", (dir / "passes.log").string(), name}, "\nq\n");
    const double seconds = std::chrono::duration<double>(steady::now() - started).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable(r.out), printable(open_error(name)));
    EXPECT_NE(only_record()["error"].get<std::string>().find("did not answer within 3 s"),
              std::string::npos);
    EXPECT_GT(seconds, 2.9);
    EXPECT_LT(seconds, 6.0);

    // The same wait, stopped after half a second.
    const pid_t kesta = start_child({{kesta_path, name}, {}, -1, -1, -1});
    ASSERT_GT(kesta, 0);
    std::this_thread::sleep_for(milliseconds(500));
    started = steady::now();
    kill(kesta, SIGINT);
    EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(10)), 130);
    EXPECT_LT(std::chrono::duration<double>(steady::now() - started).count(), 1.0);
    for (int fd : fillers)
        close(fd);
}

// Ctrl-C at the repeat prompt: the LED-off exchange still goes out over the
// connection, which is still up, and reaches the module through ser2net.
TEST_F(net_e2e, a_stop_still_switches_the_led_off_over_the_connection)
{
    if (ser2net_path().empty())
        GTEST_SKIP() << "ser2net is not installed";
    const int port = start_sim_behind_ser2net("telnet(rfc2217)", "9600n81");
    ASSERT_GT(port, 0);
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const int out = open_write(dir / "out");
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    const pid_t kesta = start_child({{kesta_path, name}, {}, keys[0], out, out});
    close(keys[0]);
    close(out);
    ASSERT_GT(kesta, 0);
    ASSERT_EQ(write(keys[1], "\n", 1), 1);
    ASSERT_TRUE(wait_for_text(dir / "out", "to quit", std::chrono::seconds(30)));
    kill(kesta, SIGINT);
    EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(10)), 130);
    close(keys[1]);
    EXPECT_EQ(printable(read_file(dir / "received")), printable(commands()));
}

// ---------------------------------------------------------------------------
// kesta --wait: a port that is not there yet is waited for.

struct wait_case {
    const char *name;
    const char *wait;     // the option as given
    bool network;         // a ser2net port, not a device link
    int appears_after_ms; // -1: never
    bool stopped = false; // SIGINT while it waits
};

std::ostream &operator<<(std::ostream &os, const wait_case &c)
{
    return os << c.name;
}

const wait_case wait_cases[] = {
    // The link's directory does not exist yet either: the wait watches the
    // nearest one that does.
    {"a_device_that_appears", "--wait", false, 700},
    {"a_server_that_starts", "--wait=20", true, 700},
    {"a_limit_that_passes", "--wait=1", false, -1},
    {"a_stop_while_waiting", "--wait", false, -1, true},
};

class waits : public net_e2e, public ::testing::WithParamInterface<wait_case> {};

TEST_P(waits, for_a_port_that_is_not_there)
{
    const wait_case &c = GetParam();
    if (c.network && ser2net_path().empty())
        GTEST_SKIP() << "ser2net is not installed";
    const fs::path link = dir / "by-id" / "module";
    const int port = free_tcp_port();
    const std::string name =
        c.network ? "rfc2217://127.0.0.1:" + std::to_string(port) : link.string();
    const int out = open_write(dir / "out");
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const pid_t kesta = start_child({{kesta_path, c.wait, name}, {}, keys[0], out, out});
    close(keys[0]);
    close(out);
    ASSERT_GT(kesta, 0);
    ASSERT_EQ(write(keys[1], "\nq\n", 3), 3);
    close(keys[1]);
    const std::string waiting = "Waiting for " + name + " ...\n";
    ASSERT_TRUE(wait_for_text(dir / "out", waiting, std::chrono::seconds(10)));
    const auto started = steady::now();
    if (c.stopped) {
        std::this_thread::sleep_for(milliseconds(300));
        kill(kesta, SIGINT);
        EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(5)), 130);
        EXPECT_LT(std::chrono::duration<double>(steady::now() - started).count(), 2.0);
        EXPECT_EQ(read_file(dir / "out"), waiting + "\n");
        return;
    }
    if (c.appears_after_ms >= 0) {
        std::this_thread::sleep_for(milliseconds(c.appears_after_ms));
        fs::create_directories(dir / "by-id");
        const std::string device =
            start_sim(c.network ? std::vector<std::string>{}
                                : std::vector<std::string>{"--link", link.string()});
        ASSERT_FALSE(device.empty());
        if (c.network) {
            const int err = open_write(dir / "ser2net.out");
            server_pid = start_ser2net(
                dir, ser2net_connection("module", "telnet(rfc2217)", port, device, "9600n81"),
                {port}, err);
            close(err);
            ASSERT_GT(server_pid, 0);
        }
        EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(30)), 0);
        EXPECT_EQ(printable(read_file(dir / "out")),
                  printable(waiting + pass_text(healthy_module()) + std::string(closing_line)));
        EXPECT_EQ(printable(read_file(dir / "received")), printable(commands()));
        return;
    }
    EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(10)), 1);
    EXPECT_EQ(printable(read_file(dir / "out")), printable(waiting + open_error(name)));
}

INSTANTIATE_TEST_SUITE_P(net, waits, ::testing::ValuesIn(wait_cases), case_name{});

// A port that is there but cannot be opened is not waited for.
TEST_F(net_e2e, wait_does_not_wait_for_a_port_that_is_there_but_will_not_open)
{
    const fs::path file = dir / "not-a-terminal";
    {
        std::ofstream(file) << "x";
    }
    const child_run r = run_kesta({"--wait", file.string()}, "\nq\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(printable(r.out), printable(open_error(file.string())));
}

} // namespace

// ---------------------------------------------------------------------------
// A hostile RFC 2217 server: telnet commands without end, at the open, before
// each reply, in mid-pass and at the close. No flood may hold a wait past its
// limit, a reply later than the byte time fails, and one stop ends kesta.

namespace {

enum class flood_at { open, each_reply, mid_pass, close };

const std::string nop_flood = telnet_bytes({255, 241});
const std::string will_flood = telnet_bytes({255, 251, 99});
const std::string sub_flood = "x"; // inside IAC SB COM-PORT-OPTION, never ended

// Plays the module (sim/module.h) to the first client behind a correct
// negotiation, and floods where its case says; reads and drops kesta's
// telnet commands throughout, so kesta's answers never fill the connection.
struct hostile_server : loopback_server {
    steady::time_point accepted{}; // kesta connected
    steady::time_point ended{};    // kesta ended the connection

    // How long kesta held the connection, in seconds.
    double held() const { return std::chrono::duration<double>(ended - accepted).count(); }

    void start(std::string flood, flood_at when)
    {
        listen_on_loopback(4);
        if (::testing::Test::HasFatalFailure())
            return;
        thread = std::thread([this, flood = std::move(flood), when] { serve(flood, when); });
    }

    void serve(const std::string &flood, flood_at when)
    {
        const int fd = first_client(SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        accepted = steady::now();
        std::string block;
        while (block.size() < 65536)
            block += flood;
        bool flooding = when == flood_at::open;
        if (flooding && flood == sub_flood)
            send_all(fd, telnet_bytes({255, 250, 44}));
        if (!flooding)
            send_all(fd, do_com_port + good_answers);
        module_config config;
        module_state state;
        module_reader reader;
        int in_command = 0; // telnet state of kesta's bytes: 0 data, 1 IAC, 2 verb, 3 SB, 4 SB IAC
        int commands = 0;
        bool half_closed = false; // kesta shut its side: it drains, then closes
        while (!done) {
            if (flooding && !send_all(fd, block, true)) {
                ended = steady::now(); // kesta closed with the flood unread
                break;
            }
            pollfd q{fd, POLLIN, 0};
            if (half_closed || poll(&q, 1, flooding ? 0 : 20) <= 0)
                continue;
            unsigned char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n == 0 && flooding && when == flood_at::close) {
                half_closed = true;
                continue;
            }
            if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
                ended = steady::now();
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const unsigned char b = buffer[i];
                if (in_command == 1) {
                    in_command = b == 250 ? 3 : b >= 251 ? 2 : 0;
                    if (b != 255)
                        continue;
                } else if (in_command == 2) {
                    in_command = 0;
                    continue;
                } else if (in_command == 3 || in_command == 4) {
                    in_command = in_command == 4 && b == 240 ? 0 : b == 255 ? 4 : 3;
                    continue;
                } else if (b == 255) {
                    in_command = 1;
                    continue;
                }
                std::string body;
                if (flooding || module_hear(reader, b, body) != heard::command)
                    continue;
                ++commands;
                const std::string reply = answer_command(config, state, body).reply;
                if (when == flood_at::each_reply) {
                    // The right reply, after 150 ms of telnet commands.
                    const auto until = steady::now() + milliseconds(150);
                    while (steady::now() < until && !done)
                        send_all(fd, block, true);
                }
                if (when == flood_at::mid_pass && commands == 3) {
                    flooding = true;
                    continue;
                }
                send_all(fd, reply);
                if (when == flood_at::close && body == "XLED1=0")
                    flooding = true;
            }
        }
        close(fd);
    }

    // Everything sent, or (some) as much as the connection takes now; false
    // once the connection is gone.
    static bool send_all(int fd, const std::string &bytes, bool some = false)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                return false;
            if (some)
                return true;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return true;
        }
        return true;
    }

    ~hostile_server() { stop(); }
};

struct hostile_case {
    const char *name;
    std::string flood;
    flood_at when;
    bool opens;         // the pass runs (else the open fails)
    const char *reason; // in the record's error (not opened) or its failures
    double low_s;       // how long kesta holds a connection it cannot open, from..
    double high_s;      // ..to (the limit that holds, within 10%)
    double stop_at_s;   // a SIGTERM this long after the start
};

std::ostream &operator<<(std::ostream &os, const hostile_case &c)
{
    return os << c.name;
}

// The open's negotiation is given 3 s; a pass whose exchanges fail after the
// identity lasts about as long as one against a module gone silent.
const hostile_case hostile_cases[] = {
    {"nop_flood_at_open", nop_flood, flood_at::open, false, "within 3 s", 2.7, 3.3, 1.0},
    {"will_flood_at_open", will_flood, flood_at::open, false, "within 3 s", 2.7, 3.3, 1.0},
    {"endless_subnegotiation_at_open", sub_flood, flood_at::open, false,
     "telnet subnegotiation longer than 256 bytes", 0.0, 0.5, 0.0},
    {"late_reply_after_a_flood", nop_flood, flood_at::each_reply, true,
     "Failed to read the module ID", 0.0, 0.0, 1.5},
    {"nop_flood_mid_pass", nop_flood, flood_at::mid_pass, true,
     "Failed to set I/O direction to PORTB", 0.0, 0.0, 1.5},
    {"nop_flood_at_close", nop_flood, flood_at::close, true, "", 0.0, 0.0, 0.0},
};

// With KESTA_WINE_EXE naming kesta.exe (and WINEPREFIX a prefix), the same
// table runs kesta.exe under Wine, less the stops (Wine hands a console
// program no SIGTERM) and with Wine's start-up allowed for in the run's time.
class hostile : public net_e2e, public ::testing::WithParamInterface<hostile_case> {
protected:
    const char *wine_exe = std::getenv("KESTA_WINE_EXE");

    child_run run_hostile(const fs::path &log, const fs::path &junit, const std::string &name)
    {
        const std::string prefix = wine_exe != nullptr ? "Z:" : "";
        std::vector<std::string> argv = {kesta_path};
        if (wine_exe != nullptr)
            argv = {program_on_path("wine"), wine_exe};
        for (const std::string &a :
             {std::string("--passes"), std::string("1"), std::string("--log"),
              prefix + log.string(), std::string("--junit"), prefix + junit.string(), name})
            argv.push_back(a);
        return run_child({argv}, "", std::chrono::seconds(60));
    }
};

TEST_P(hostile, server_holds_no_wait_past_its_limit)
{
    const hostile_case &c = GetParam();
    const fs::path log = dir / "passes.log";
    const fs::path junit = dir / "passes.xml";
    const double start_up = wine_exe != nullptr ? 10.0 : 0.0;
    {
        hostile_server server;
        server.start(c.flood, c.when);
        const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port);
        const auto started = steady::now();
        const child_run r = run_hostile(log, junit, name);
        const double seconds =
            std::chrono::duration<double>(steady::now() - started).count() - start_up;
        const json record = only_record();
        ASSERT_TRUE(record.is_object()) << r.out << r.err;
        EXPECT_EQ(record["opened"], c.opens) << record;
        if (!c.opens) {
            EXPECT_NE(record["error"].get<std::string>().find(c.reason), std::string::npos)
                << record["error"];
            server.done = true;
            server.thread.join();
            EXPECT_GE(server.held(), c.low_s);
            EXPECT_LE(server.held(), c.high_s);
            EXPECT_LT(seconds, c.high_s + 2.0);
        } else if (*c.reason != '\0') {
            bool found = false;
            for (const auto &f : record["failures"])
                found = found || f.get<std::string>() == c.reason;
            EXPECT_TRUE(found) << record["failures"];
            EXPECT_NE(r.status, 0);
            // A flood that never ends cuts no wait short: each failed
            // exchange waited its whole byte time on top of the pass's
            // pauses. (A late reply may end a later wait with its bytes.)
            if (c.when == flood_at::mid_pass) {
                const module_view gave = failing_module(record["module_id"].get<int>(),
                                                        record["software_version"].get<int>());
                EXPECT_GE(seconds + start_up,
                          pass_floor(gave, static_cast<int>(record["failures"].size())))
                    << record["failures"];
            }
        } else {
            // The close's drain, flooded until kesta is gone, gives up
            // after its 100 ms.
            EXPECT_EQ(record["failures"], json::array()) << record;
            EXPECT_EQ(r.status, 0);
            EXPECT_LT(seconds, pass_floor(healthy_module()) + 2.0);
        }
        EXPECT_NE(read_file(junit).find("<testcase"), std::string::npos);
    }
    if (c.stop_at_s <= 0 || wine_exe != nullptr)
        return;

    // One stop ends the run within 0.2 s, its record and JUnit entry written.
    fs::remove(log);
    fs::remove(junit);
    hostile_server server;
    server.start(c.flood, c.when);
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port);
    const int out = open_write(dir / "out");
    const pid_t kesta = start_child(
        {{kesta_path, "--passes", "1", "--log", log.string(), "--junit", junit.string(), name},
         {},
         -1,
         out,
         out});
    close(out);
    ASSERT_GT(kesta, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(c.stop_at_s));
    const auto stopped = steady::now();
    kill(kesta, SIGTERM);
    EXPECT_EQ(wait_exit(kesta, std::chrono::seconds(10)), 128 + SIGTERM);
    EXPECT_LT(std::chrono::duration<double>(steady::now() - stopped).count(), 0.2);
    EXPECT_TRUE(only_record().is_object()) << read_file(dir / "out");
    EXPECT_NE(read_file(junit).find("<testcase"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(net, hostile, ::testing::ValuesIn(hostile_cases), case_name{});

} // namespace
