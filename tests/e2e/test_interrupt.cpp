// kesta stopped from outside, and kesta with standard streams it cannot use,
// against kesta-sim as real processes: a signal at each kind of wait, a
// reader of its output that goes, closed streams, a full output device. In
// every case the device must be free for the next user at once (exclusive
// flag cleared, lock released) and the wire must hold only whole commands.
#include "case_name.h"
#include "pass_model.h"
#include "processes.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

// The texts and commands of a healthy pass, in order.
const std::string header = "\n====================================\n";
const std::string identity = "\nModule ID: 123\nModule Software Versions: 12\n";
const std::string directions = "Setting PORTB I/O direction as all outputs\n"
                               "Setting PORTC I/O direction as all outputs\n";
const std::string analogue = "\nAnalogue Channel A0 = 512\n";
const std::string led_prompt = "\nPress To Test RED LED - Red LED \n";
const std::string repeat_prompt = "\nPress ENTER to test again or 'q' to quit \n";
const std::string trailer = "\n\n===============================\n\nClosing port...\n";
const std::string checks_wire = commands(0, checks_end);
const std::string pass_wire = commands();

// How kesta ended: whether it exited by itself, and with what.
struct ending {
    bool exited = false;
    int status = -1;
};

std::ostream &operator<<(std::ostream &os, const ending &e)
{
    return os << (e.exited ? "exit " : "killed or overran, ") << e.status;
}

constexpr int closed = child_options::closed;

// How these tests start kesta: its standard streams on the given descriptors
// (closed: left closed), the stop signals at their defaults, or SIGPIPE left
// ignored as a parent that ignores it hands it on.
pid_t start_kesta(const std::vector<std::string> &args, std::array<int, 3> streams,
                  bool sigpipe_ignored = false)
{
    // The test itself writes to pipes whose reader may be gone.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> all = {kesta_path};
    all.insert(all.end(), args.begin(), args.end());
    return start_child({all, {}, streams[0], streams[1], streams[2], sigpipe_ignored});
}

ending wait_kesta(pid_t pid, seconds limit = seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        return {true, WEXITSTATUS(status)};
    return {false, WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1};
}

// "" when a normal user could take the device now, else what stands in the way.
std::string device_in_use(const std::string &device)
{
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "cannot open it";
    std::string problem;
    int exclusive = -1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0)
        problem = "still marked exclusive";
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = "still locked";
    close(fd);
    return problem;
}

// A pipe whose ends close with the test.
struct pipe_pair {
    pipe_pair() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~pipe_pair() { close_read(), close_write(); }
    pipe_pair(const pipe_pair &) = delete;
    pipe_pair &operator=(const pipe_pair &) = delete;
    void close_read()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        fd[0] = -1;
    }
    void close_write()
    {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
    int fd[2] = {-1, -1};
};

class interrupt : public sim_fixture {
protected:
    interrupt() : sim_fixture("kesta-stop") {}

    std::string start_sim(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = {sim_path, "--record", (dir / "received").string()};
        args.insert(args.end(), options.begin(), options.end());
        return spawn_sim(args);
    }

    std::string received() { return read_file(dir / "received"); }
};

// ---------------------------------------------------------------------------
// A signal at each kind of wait of a pass.

enum class trigger_in { console, wire };

struct wait_case {
    const char *name;
    std::vector<std::string> sim_options;
    std::string keys; // typed at once; the keyboard then stays silent
    trigger_in where; // where the sign that kesta waits appears
    std::string sign;
    std::string keys_at_sign; // typed just before the signal
    int sig;
    std::string console; // all kesta printed, the stop's line feed included
    std::string wire;    // every byte the module received
};

const std::string stuck_b_errors = "\nError reading PORTB = 0. Should be 170\n"
                                   "\nError reading PORTB = 0. Should be 49\n"
                                   "\nError reading PORTB = 0. Should be 85\n";

const wait_case wait_cases[] = {
    // Each reply byte comes late (95 ms): kesta is waiting for the ID.
    {"reply",
     {"--delay", "95"},
     "",
     trigger_in::console,
     header,
     "",
     SIGTERM,
     header + "\n",
     "!SMID?;"},
    // The settle pause after the first write.
    {"pause",
     {},
     "",
     trigger_in::wire,
     "!B=170;",
     "",
     SIGHUP,
     header + identity + directions + "\n",
     "!SMID?;!SVER?;!SB=000;!SC=000;!B=170;"},
    // The low tone of a wrong last reading: port C is never read back.
    {"low_tone",
     {"--stuck", "B=0"},
     "",
     trigger_in::console,
     "Should be 85\n",
     "",
     SIGINT,
     header + identity + directions + stuck_b_errors + "\n",
     "!SMID?;!SVER?;!SB=000;!SC=000;!B=170;!C=170;!B?;!C?;!B=049;!C=049;!B?;!C?;"
     "!B=085;!C=085;!B?;"},
    // The key sets the LED tones going; the LED is never lit.
    {"led_tones",
     {},
     "",
     trigger_in::console,
     led_prompt,
     "\n",
     SIGINT,
     header + identity + directions + analogue + led_prompt + "\n",
     checks_wire},
    {"led_prompt",
     {},
     "",
     trigger_in::console,
     led_prompt,
     "",
     SIGTERM,
     header + identity + directions + analogue + led_prompt + "\n",
     checks_wire},
    // The LED is lit while the operator decides: it goes off on the way out.
    {"repeat_prompt",
     {},
     "\n",
     trigger_in::console,
     repeat_prompt,
     "",
     SIGINT,
     header + identity + directions + analogue + led_prompt + repeat_prompt + "\n",
     pass_wire},
    {"last_key",
     {},
     "\nq",
     trigger_in::console,
     trailer + "Closing port...\n",
     "",
     SIGTERM,
     header + identity + directions + analogue + led_prompt + repeat_prompt + trailer +
         "Closing port...\n\n",
     pass_wire},
};

class signal_at_wait : public interrupt, public ::testing::WithParamInterface<wait_case> {};

TEST_P(signal_at_wait, ends_the_pass_at_once_and_frees_the_device)
{
    const wait_case &c = GetParam();
    const std::string device = start_sim(c.sim_options);
    ASSERT_FALSE(device.empty());

    pipe_pair keys;
    const fs::path out_path = dir / "out";
    const fs::path err_path = dir / "err";
    const int out = open_write(out_path);
    const int err = open_write(err_path);
    const pid_t kesta = start_kesta({device}, {keys.fd[0], out, err});
    close(out);
    close(err);
    keys.close_read();
    ASSERT_GT(kesta, 0);
    ASSERT_EQ(write(keys.fd[1], c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));

    const fs::path watched = c.where == trigger_in::console ? out_path : dir / "received";
    const bool waiting = wait_for_text(watched, c.sign, seconds(20));
    if (!c.keys_at_sign.empty()) {
        EXPECT_EQ(write(keys.fd[1], c.keys_at_sign.data(), c.keys_at_sign.size()),
                  static_cast<ssize_t>(c.keys_at_sign.size()));
    }
    kill(kesta, c.sig);
    const ending end = wait_kesta(kesta);

    ASSERT_TRUE(waiting) << "kesta never showed " << printable_lines(c.sign);
    EXPECT_TRUE(end.exited) << end;
    EXPECT_EQ(end.status, 128 + c.sig);
    EXPECT_EQ(device_in_use(device), "");
    EXPECT_EQ(printable_lines(read_file(out_path)), printable_lines(c.console));
    EXPECT_EQ(read_file(err_path), "");
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(received(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(interrupt, signal_at_wait, ::testing::ValuesIn(wait_cases), case_name{});

// With --log, the pass a signal cuts short is kept: a second pass stopped at
// its repeat prompt, after a whole first pass, leaves two whole records.
TEST_F(interrupt, a_logged_pass_cut_short_is_recorded_as_interrupted)
{
    const std::string device = start_sim();
    ASSERT_FALSE(device.empty());
    pipe_pair keys;
    const fs::path out_path = dir / "out";
    const fs::path log = dir / "passes.log";
    const int out = open_write(out_path);
    const pid_t kesta = start_kesta({"--log", log.string(), device}, {keys.fd[0], out, closed});
    close(out);
    keys.close_read();
    ASSERT_GT(kesta, 0);
    const std::string typed = "\ny\n";
    ASSERT_EQ(write(keys.fd[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const std::string second_prompt = repeat_prompt + trailer + header + identity + directions +
                                      analogue + led_prompt + repeat_prompt;
    const bool waiting = wait_for_text(out_path, second_prompt, seconds(20));
    kill(kesta, SIGINT);
    const ending end = wait_kesta(kesta);

    ASSERT_TRUE(waiting);
    EXPECT_TRUE(end.exited) << end;
    EXPECT_EQ(end.status, 130);
    EXPECT_EQ(device_in_use(device), "");
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(received(), pass_wire + pass_wire);

    const std::string text = read_file(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<nlohmann::json> records;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end_of_line = text.find('\n', at);
        records.push_back(nlohmann::json::parse(text.substr(at, end_of_line - at), nullptr, false));
        at = end_of_line + 1;
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["verdict"], "pass");
    EXPECT_EQ(records[0]["answer"], "y");
    const nlohmann::json &cut = records[1];
    EXPECT_EQ(cut["pass"], 2);
    EXPECT_EQ(cut["verdict"], "interrupted");
    EXPECT_EQ(cut["answer"], nullptr);
    EXPECT_EQ(cut["led"], nlohmann::json({{"on", true}, {"off", true}}));
    EXPECT_EQ(cut["failures"], nlohmann::json::array());
    EXPECT_EQ(cut["analogue"], nlohmann::json({{"A0", 512}}));
}

// ---------------------------------------------------------------------------
// The reader of kesta's output goes.

struct reader_case {
    const char *name;
    bool reads_until_led_prompt; // else it is gone before kesta writes
    bool sigpipe_ignored;
    int status;
    std::string error;
    std::string wire;
};

const reader_case reader_cases[] = {
    {"before_the_first_line", false, false, 141, "", ""},
    // With the LED lit when kesta next writes: it is switched off.
    {"with_the_led_lit", true, false, 141, "", pass_wire},
    // A parent that ignores SIGPIPE hands that on: then it is a write error.
    {"sigpipe_ignored", false, true, 1, "kesta: write error: Broken pipe\n", ""},
};

class reader_gone : public interrupt, public ::testing::WithParamInterface<reader_case> {};

TEST_P(reader_gone, ends_the_run_after_releasing_the_device)
{
    const reader_case &c = GetParam();
    const std::string device = start_sim();
    ASSERT_FALSE(device.empty());

    pipe_pair keys;
    pipe_pair output;
    const fs::path err_path = dir / "err";
    const int err = open_write(err_path);
    if (!c.reads_until_led_prompt)
        output.close_read();
    const pid_t kesta = start_kesta({device}, {keys.fd[0], output.fd[1], err}, c.sigpipe_ignored);
    close(err);
    keys.close_read();
    output.close_write();
    ASSERT_GT(kesta, 0);
    if (c.reads_until_led_prompt) {
        std::string seen;
        while (seen.find(led_prompt) == std::string::npos) {
            const std::string line = read_line(output.fd[0], seconds(20));
            if (line.empty() && seen.size() > 200)
                break;
            seen += line + "\n";
        }
        output.close_read();
        EXPECT_EQ(write(keys.fd[1], "\n", 1), 1);
    }
    const ending end = wait_kesta(kesta);

    EXPECT_TRUE(end.exited) << end;
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(read_file(err_path), c.error);
    EXPECT_EQ(device_in_use(device), "");
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(received(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(interrupt, reader_gone, ::testing::ValuesIn(reader_cases), case_name{});

// ---------------------------------------------------------------------------
// Output that cannot be written is a failure, options included.

struct full_output_case {
    const char *name;
    const char *option; // null: a pass on the simulator's device
};

class full_output : public interrupt, public ::testing::WithParamInterface<full_output_case> {};

TEST_P(full_output, is_told_once_and_fails)
{
    const bool pass = GetParam().option == nullptr;
    const std::string device = pass ? start_sim() : "";
    if (pass) {
        ASSERT_FALSE(device.empty());
    }

    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const fs::path err_path = dir / "err";
    const int err = open_write(err_path);
    const pid_t kesta = start_kesta({pass ? device : GetParam().option}, {in, full, err});
    close(in);
    close(full);
    close(err);
    const ending end = wait_kesta(kesta);

    EXPECT_TRUE(end.exited) << end;
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(read_file(err_path), "kesta: write error: No space left on device\n");
    if (pass) {
        EXPECT_EQ(device_in_use(device), "");
        EXPECT_EQ(stop_sim(), 0);
        // Not one check went out after the header could not be shown.
        EXPECT_EQ(received(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(interrupt, full_output,
                         ::testing::Values(full_output_case{"port", nullptr},
                                           full_output_case{"help", "--help"},
                                           full_output_case{"version", "--version"},
                                           full_output_case{"list", "--list"}),
                         case_name{});

// ---------------------------------------------------------------------------
// Closed standard streams: the device never takes their place.

struct streams_case {
    const char *name;
    bool in_open, out_open, err_open;
};

class closed_streams : public interrupt, public ::testing::WithParamInterface<streams_case> {};

TEST_P(closed_streams, leave_only_commands_on_the_wire)
{
    const streams_case &c = GetParam();
    const std::string device = start_sim();
    ASSERT_FALSE(device.empty());

    // The keys quit after one pass; without standard input its end does.
    const fs::path keys_path = dir / "keys";
    {
        const int keys = open_write(keys_path);
        ASSERT_EQ(write(keys, "\nq\n", 3), 3);
        close(keys);
    }
    const int in = c.in_open ? open(keys_path.c_str(), O_RDONLY | O_CLOEXEC) : closed;
    const int out = c.out_open ? open_write(dir / "out") : closed;
    const int err = c.err_open ? open_write(dir / "err") : closed;
    const pid_t kesta = start_kesta({device}, {in, out, err});
    for (int fd : {in, out, err})
        if (fd != closed)
            close(fd);
    const ending end = wait_kesta(kesta);

    EXPECT_TRUE(end.exited) << end;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(device_in_use(device), "");
    EXPECT_EQ(stop_sim(), 0);
    EXPECT_EQ(printable_lines(received()), printable_lines(pass_wire));
    if (c.out_open) {
        EXPECT_EQ(read_file(dir / "out"), header + identity + directions + analogue + led_prompt +
                                              repeat_prompt + trailer + "Closing port...\n");
    }
}

INSTANTIATE_TEST_SUITE_P(interrupt, closed_streams,
                         ::testing::Values(streams_case{"output", true, false, true},
                                           streams_case{"output_and_error", true, false, false},
                                           streams_case{"input", false, true, true},
                                           streams_case{"all_three", false, false, false}),
                         case_name{});

} // namespace
