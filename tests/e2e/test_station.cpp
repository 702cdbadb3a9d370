// A station's sockets against kesta-sim --sockets 4: a healthy, a stuck, a
// silent and a hanging-up module side by side. In both models each socket's
// console text (its "[K] " marks taken off), wire bytes and records are
// those of a single-port run of the same module; a stop with four LEDs lit
// leaves four LEDs off and four devices closed.
#include "processes.h"
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
// GCC 12 under AddressSanitizer takes a moved std::function inside <regex>
// for an uninitialised one: the warning is the compiler's, not the test's,
// and it comes where the templates are instantiated, so it stays off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::seconds;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

struct module_case {
    const char *name;
    std::vector<std::string> faults;
};

// One table for both models: socket K plays modules[K - 1].
const std::vector<module_case> modules = {
    {"healthy", {}},
    {"stuck", {"--stuck", "B=0"}},
    {"silent", {"--silent"}},
    {"hanging_up", {"--hangup-after", "8"}},
};
const int passes = 2;

// A device that hangs up may be seen as the end of its file or as EIO,
// whichever the kernel gives first: the reason's words are the system's,
// not the run's, so only that the line went away is compared.
std::string any_reason(std::string text)
{
    static const std::string gone = "the line went away: ";
    for (std::size_t at = text.find(gone); at != std::string::npos; at = text.find(gone, at)) {
        at += gone.size();
        const std::size_t end = text.find(')', at);
        text.replace(at, end == std::string::npos ? std::string::npos : end - at, "REASON");
    }
    return text;
}

// What varies from run to run, or names the socket: taken off to compare.
json comparable(json record)
{
    if (record.value("verdict", std::string()) == "error" && record["error"].is_string())
        record["error"] = "REASON";
    for (const char *key : {"run", "port", "device", "started", "ended", "duration_ms", "host",
                            "station", "socket", "batch", "id"})
        record.erase(key);
    for (json &check : record["checks"])
        check.erase("ms");
    return record;
}

// The records of the passes on port ("": all).
std::vector<json> records_of(const fs::path &log, const std::string &port)
{
    std::vector<json> records;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        json record = json::parse(line);
        if (port.empty() || record.value("port", std::string()) == port)
            records.push_back(comparable(record));
    }
    return records;
}

// Socket K's lines of a station's console, without their marks.
std::string socket_text(const std::string &console, int socket)
{
    const std::string mark = "[" + std::to_string(socket) + "] ";
    std::string text;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(mark, 0) == 0)
            text += line.substr(mark.size()) + "\n";
    return any_reason(text);
}

struct single_run {
    std::string console;
    std::string wire;
    std::vector<json> records;
};

class station_e2e : public sim_fixture {
protected:
    station_e2e() : sim_fixture("kesta-station") {}

    // The module alone on one port, as a single-port run sees it.
    single_run alone(const module_case &m, const std::string &tag)
    {
        const fs::path link = dir / ("alone-" + tag);
        std::vector<std::string> sim = {sim_path, "--link", link.string(), "--record",
                                        (dir / ("wire-" + tag)).string()};
        sim.insert(sim.end(), m.faults.begin(), m.faults.end());
        spawn_sim(sim);
        const fs::path log = dir / ("alone-" + tag + ".log");
        const child_run run = run_child({{kesta_path, "--passes", std::to_string(passes), "--log",
                                          log.string(), link.string()}},
                                        "", seconds(90));
        stop_sim();
        // The port's name is the socket's, as a station names it.
        std::string console = run.out;
        const std::string station_port = (dir / ("fix" + tag)).string();
        for (std::size_t at = console.find(link.string()); at != std::string::npos;
             at = console.find(link.string(), at))
            console.replace(at, link.string().size(), station_port);
        return {any_reason(console), read_file(dir / ("wire-" + tag)), records_of(log, "")};
    }

    // The wire of socket K goes to wire_tagK.
    void start_station(const std::vector<std::string> &extra, const std::string &wire = "wire")
    {
        std::vector<std::string> sim = {
            sim_path,   "--sockets",          "4", "--link", (dir / "fix").string(),
            "--record", (dir / wire).string()};
        sim.insert(sim.end(), extra.begin(), extra.end());
        spawn_sim(sim);
    }

    std::vector<std::string> ports()
    {
        std::vector<std::string> p;
        for (int k = 1; k <= 4; ++k)
            p.push_back((dir / ("fix" + std::to_string(k))).string());
        return p;
    }
};

TEST_F(station_e2e, each_socket_is_its_single_port_run_in_both_models)
{
    std::vector<single_run> expected;
    for (std::size_t k = 0; k < modules.size(); ++k)
        expected.push_back(alone(modules[k], std::to_string(k + 1)));
    std::vector<std::string> faults;
    for (std::size_t k = 0; k < modules.size(); ++k) {
        faults.push_back("--socket");
        faults.push_back(std::to_string(k + 1));
        faults.insert(faults.end(), modules[k].faults.begin(), modules[k].faults.end());
    }
    for (const char *model : {"--parallel", "--batch"}) {
        SCOPED_TRACE(model);
        const std::string tag = model + 2;
        start_station(faults, "wire-" + tag + "-");
        const fs::path log = dir / (tag + ".log");
        std::vector<std::string> args = {
            kesta_path, model, "--passes", std::to_string(passes), "--log", log.string()};
        for (const std::string &p : ports())
            args.push_back(p);
        const child_run run = run_child({args}, "", seconds(90));
        stop_sim();
        // The stuck and the silent modules fail their checks; the one that hangs
        // up ends in error, its line gone.
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        for (std::size_t k = 0; k < modules.size(); ++k) {
            SCOPED_TRACE(modules[k].name);
            const int socket = static_cast<int>(k) + 1;
            EXPECT_EQ(socket_text(run.out, socket), expected[k].console);
            EXPECT_EQ(read_file(dir / ("wire-" + tag + "-" + std::to_string(socket))),
                      expected[k].wire);
            EXPECT_EQ(records_of(log, ports()[k]), expected[k].records);
        }
        if (std::string(model) == "--batch") {
            EXPECT_NE(run.out.find("Batch 1: 1 passed, 2 failed, 1 ended in error (socket 2: "
                                   "FAIL; socket 3: FAIL; socket 4: ERROR)\n"),
                      std::string::npos)
                << run.out;
        }
        EXPECT_NE(
            run.out.find(
                "All sockets: 8 passes: 2 passed, 4 failed, 1 ended in error, 1 not opened\n"),
            std::string::npos)
            << run.out;
    }
}

TEST_F(station_e2e, batch_asks_every_socket_and_an_empty_answer_leaves_it_out)
{
    start_station({});
    std::vector<std::string> args = {kesta_path, "--batch", "--ask-serial"};
    for (const std::string &p : ports())
        args.push_back(p);
    const child_run run = run_child({args}, "SN-1\n\nSN-3\nSN-4\nSN-5\n", seconds(60));
    stop_sim();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Socket 1 (" + ports()[0] + ") serial number: "), std::string::npos);
    EXPECT_NE(run.out.find("Batch 1: 3 passed, 0 failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(socket_text(run.out, 2).find("Module ID"), std::string::npos);
    EXPECT_NE(socket_text(run.out, 3).find("Pass 1, serial SN-3: PASS"), std::string::npos);
}

// A console that cannot be written is said once for the run, whichever of
// the sockets' outputs met it first.
TEST_F(station_e2e, a_console_that_cannot_be_written_is_told_once)
{
    struct {
        const char *name;
        bool sigpipe_ignored; // else /dev/full
        const char *error;
    } const consoles[] = {
        {"full", false, "kesta: write error: No space left on device\n"},
        {"reader_gone_sigpipe_ignored", true, "kesta: write error: Broken pipe\n"},
    };
    for (const auto &c : consoles)
        for (const char *model : {"--parallel", "--batch"}) {
            SCOPED_TRACE(std::string(c.name) + " " + model);
            start_station({});
            std::vector<std::string> args = {kesta_path, model, "--passes", "1"};
            for (const std::string &p : ports())
                args.push_back(p);
            int fds[2] = {-1, -1};
            if (c.sigpipe_ignored) {
                ASSERT_EQ(pipe(fds), 0);
                close(fds[0]);
            } else {
                fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
            }
            const fs::path err = dir / "err";
            const int err_fd = open_write(err);
            const pid_t kesta = start_child({args, {}, -1, fds[1], err_fd, c.sigpipe_ignored});
            close(fds[1]);
            close(err_fd);
            EXPECT_EQ(wait_exit(kesta, seconds(60)), 1);
            stop_sim();
            EXPECT_EQ(read_file(err), c.error);
        }
}

TEST_F(station_e2e, a_stop_with_four_leds_lit_leaves_them_off_and_the_devices_closed)
{
    // Slow replies hold each LED lit long enough to stop kesta with all four on.
    start_station({"--delay", "60"});
    std::vector<std::string> args = {kesta_path, "--batch", "--passes", "1"};
    for (const std::string &p : ports())
        args.push_back(p);
    const fs::path out = dir / "out";
    const int out_fd = open_write(out);
    const pid_t kesta = start_child({args, {}, -1, out_fd, -1});
    close(out_fd);
    const auto lit = [this] {
        const std::string trace = read_file(dir / "trace");
        int on = 0;
        for (int k = 1; k <= 4; ++k) {
            const std::string mark = "[" + std::to_string(k) + "] state    red LED ";
            const std::size_t last = trace.rfind(mark);
            on += last != std::string::npos && trace.compare(last + mark.size(), 2, "on") == 0;
        }
        return on;
    };
    const auto give_up = std::chrono::steady_clock::now() + seconds(30);
    while (lit() < 4 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(lit(), 4);
    kill(kesta, SIGTERM);
    EXPECT_EQ(wait_exit(kesta, seconds(10)), 128 + SIGTERM);
    // The simulator traces what it saw a moment after kesta has gone.
    for (int k = 1; k <= 4; ++k)
        EXPECT_TRUE(
            wait_for_text(dir / "trace", "[" + std::to_string(k) + "] device   closed", seconds(5)))
            << k;
    EXPECT_EQ(lit(), 0) << read_file(out);
}

// All a child drew at a pseudo-terminal this test owns, until it let go of
// it: its line feeds as LF again, the verdicts' colour taken off.
// With keys typed, standard input is the terminal too: each step's keys go
// in once its text has been drawn after the previous step's.
struct typed_step {
    std::string after;
    std::string keys;
};

std::string drawn_at_terminal(const std::vector<std::string> &args,
                              const std::vector<std::string> &env, int *status,
                              winsize size = {24, 80, 0, 0},
                              const std::vector<typed_step> &typed = {},
                              seconds limit = seconds(90))
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ioctl(master, TIOCSWINSZ, &size) != 0)
        return "";
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    const pid_t child = start_child({args, env, typed.empty() ? -1 : terminal, terminal, -1});
    close(terminal);
    std::string seen;
    std::size_t step = 0;
    std::size_t looked = 0; // where the next step's text is looked for
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (char buffer[4096]; std::chrono::steady_clock::now() < give_up;) {
        if (step < typed.size()) {
            const std::size_t at = seen.find(typed[step].after, looked);
            if (at != std::string::npos) {
                looked = at + typed[step].after.size();
                const std::string &keys = typed[step++].keys;
                if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
                    break;
                continue;
            }
        }
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO: the child's side closed
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    // A child still waiting for keys that never come has overrun.
    *status =
        wait_exit(child, std::chrono::steady_clock::now() < give_up ? seconds(10) : seconds(0));
    seen = std::regex_replace(seen, std::regex("\r\n"), "\n");
    return std::regex_replace(seen, std::regex("\x1b\\[[0-9;]*m"), "");
}

// At a terminal each socket's pass is printed whole above one status line
// per socket, redrawn in place; TERM=dumb and NO_COLOR give today's lines.
TEST_F(station_e2e, a_terminal_shows_each_pass_whole_under_a_status_line_per_socket)
{
    struct {
        const char *name;
        std::string env;
        bool live;
    } const terminals[] = {{"plain_dumb", "TERM=dumb", false},
                           {"plain_no_color", "NO_COLOR=1", false},
                           {"live", "TERM=xterm", true}};
    std::string plain; // the plain run's text, each socket's pass whole in it
    for (const auto &t : terminals) {
        SCOPED_TRACE(t.name);
        start_station({"--socket", "2", "--stuck", "B=0"});
        std::vector<std::string> args = {kesta_path, "--parallel", "--passes", "1"};
        const std::vector<std::string> all = ports();
        args.insert(args.end(), all.begin(), all.begin() + 2);
        int status = -1;
        const std::string seen = drawn_at_terminal(args, {t.env}, &status);
        stop_sim();
        EXPECT_EQ(status, 3) << seen;
        if (!t.live) {
            EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
            if (plain.empty())
                plain = seen;
            for (int k = 1; k <= 2; ++k)
                EXPECT_EQ(socket_text(seen, k), socket_text(plain, k));
            continue;
        }
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE(k);
            // The pass's lines, up to its verdict, one after another.
            const std::string text = socket_text(plain, k);
            const std::string mark = "[" + std::to_string(k) + "] ";
            std::string pass_text;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                pass_text += mark + line + "\n";
                if (line.rfind("Pass 1: ", 0) == 0)
                    break;
            }
            ASSERT_NE(pass_text.find("Pass 1: "), std::string::npos) << text;
            EXPECT_NE(seen.find(pass_text), std::string::npos) << seen;
            // Its status line during the pass, and once it ended.
            const std::string head =
                mark + all[static_cast<std::size_t>(k) - 1] + "  -  "; // no serial
            bool stepped = false; // a line of the pass as its step (its head), while it ran
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line) && !stepped;)
                stepped =
                    line.size() > 12 && seen.find(head + line.substr(0, 12)) != std::string::npos;
            EXPECT_TRUE(stepped) << seen;
            const std::size_t done = seen.rfind(head + "done ");
            ASSERT_NE(done, std::string::npos) << seen;
            const std::string line = seen.substr(done, seen.find('\n', done) - done);
            EXPECT_NE(line.find(" s  last: "), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.rfind("last: ")),
                      std::string("last: ") + (k == 1 ? "PASS" : "FAIL") + "\x1b[K");
        }
        EXPECT_NE(seen.find("\r\x1b[2A\x1b[J"), std::string::npos);
        EXPECT_NE(seen.find("All sockets: 2 passes: 1 passed, 1 failed\n"), std::string::npos);
    }
}

// The status lines, each redraw's in turn: the text between one redraw's
// "\r\x1b[NA\x1b[J" and the next, without the passes' lines above them.
std::vector<std::vector<std::string>> status_screens(const std::string &seen)
{
    std::vector<std::vector<std::string>> screens;
    std::vector<std::string> current;
    std::istringstream in(seen);
    for (std::string line; std::getline(in, line);) {
        const std::size_t redraw = line.rfind("\x1b[J");
        const std::size_t end = line.find("\x1b[K");
        // A redraw, or a line that is no status line (a pass's, the tally),
        // ends the status lines drawn so far.
        if ((redraw != std::string::npos || end == std::string::npos) && !current.empty()) {
            screens.push_back(current);
            current.clear();
        }
        if (redraw != std::string::npos)
            line.erase(0, redraw + 3);
        if (end != std::string::npos)
            current.push_back(line.substr(0, line.find("\x1b[K")));
    }
    if (!current.empty())
        screens.push_back(current);
    return screens;
}

// A terminal with fewer rows than sockets, or narrower than a status line:
// the status lines fit it and never scroll, each within its width, every
// socket in them, and a line keeps its time and last verdict.
TEST_F(station_e2e, the_status_lines_fit_a_small_terminal)
{
    struct {
        const char *name;
        winsize size;
    } const terminals[] = {{"fewer_rows_than_sockets", {4, 80, 0, 0}},
                           {"one_row_for_each_socket_but_narrow", {24, 44, 0, 0}}};
    for (const auto &t : terminals) {
        SCOPED_TRACE(t.name);
        start_station({"--socket", "2", "--stuck", "B=0"});
        std::vector<std::string> args = {kesta_path, "--parallel", "--passes", "1"};
        for (const std::string &p : ports())
            args.push_back(p);
        int status = -1;
        const std::string seen = drawn_at_terminal(args, {"TERM=xterm"}, &status, t.size);
        stop_sim();
        EXPECT_EQ(status, 3) << seen;
        const std::vector<std::vector<std::string>> screens = status_screens(seen);
        ASSERT_GT(screens.size(), 2u) << seen;
        std::smatch up;
        for (std::string::const_iterator from = seen.begin();
             std::regex_search(from, seen.end(), up, std::regex("\r\x1b\\[([0-9]+)A"));
             from = up[0].second)
            EXPECT_LT(std::stoi(up[1]), int{t.size.ws_row}) << "scrolled";
        for (const std::vector<std::string> &screen : screens) {
            EXPECT_LT(screen.size(), std::size_t{t.size.ws_row});
            for (const std::string &line : screen)
                EXPECT_LT(line.size(), std::size_t{t.size.ws_col}) << line;
        }
        const std::vector<std::string> &last = screens.back();
        std::string drawn;
        for (const std::string &line : last)
            drawn += line + "\n";
        for (int k = 1; k <= 4; ++k)
            EXPECT_NE(drawn.find("[" + std::to_string(k) + "] "), std::string::npos) << drawn;
        EXPECT_NE(drawn.find("FAIL"), std::string::npos) << drawn;
        EXPECT_NE(drawn.find("PASS"), std::string::npos) << drawn;
        if (t.size.ws_row > 5) {
            ASSERT_EQ(last.size(), 4u) << drawn;
            for (const std::string &line : last)
                EXPECT_TRUE(std::regex_search(line, std::regex(" s  last: (PASS|FAIL)$"))) << line;
        }
    }
}

// The station's input, its ports' words and its batches' ends, one case
// each: every case runs against kesta-sim --sockets 3 and is judged by its
// records (socket, serial, verdict), its console and its exit status.
struct station_case {
    const char *name;
    std::vector<std::string> sim;  // the simulator's options beyond --sockets 3
    std::vector<std::string> args; // "@K": socket K's port, "=K": the device it leads to
    std::string piped;             // standard input from a pipe, unless typed
    std::vector<typed_step> typed; // typed at a terminal (TERM=dumb)
    int status;
    std::vector<std::string> records; // "SOCKET SERIAL VERDICT", by socket, each in its order
    std::vector<std::string> shown;   // in the console (standard output and error)
    std::vector<std::string> unseen;  // nowhere in it
    bool touched = true;              // whether any device was opened
};

const std::vector<station_case> station_cases = {
    // From a pipe the serials go in socket order, each waiting for its
    // socket: socket 1 is the slowest, so a serial given to the first free
    // socket would land on 2 or 3.
    {"pipe_in_socket_order",
     {"--socket", "1", "--delay", "4"},
     {"--parallel", "--ask-serial", "@1", "@2", "@3"},
     "a\nb\nc\nd\ne\nf\ng\n",
     {},
     0,
     {"1 a pass", "1 d pass", "1 g pass", "2 b pass", "2 e pass", "3 c pass", "3 f pass"},
     // Every prompt from a pipe ends its line.
     {"Socket 1 (@1) serial number: \n", "Socket 3 (@3) serial number: \n"},
     {"serial number: ["}},
    // A line may name its socket; a plain one takes the socket after it.
    {"tab_form_parallel",
     {},
     {"--parallel", "--ask-serial", "@1", "@2", "@3"},
     "3\tSN-C\nSN-A\n2\tSN-B\n9\tSN-X\nSN-C2\n",
     {},
     0,
     {"1 SN-A pass", "2 SN-B pass", "3 SN-C pass", "3 SN-C2 pass"},
     {"The serial number \"9\\x09SN-X\" "},
     {}},
    // A socket whose passes are done takes no more lines: a named one is
    // said, a plain one goes to the next socket in order.
    {"tab_form_socket_done",
     {},
     {"--parallel", "--ask-serial", "--passes", "1", "@1", "@2"},
     "2\tA\n2\tB\nC\nD\n",
     {},
     0,
     {"1 C pass", "2 A pass"},
     {"kesta: ignored \"2\\x09B\": socket 2 takes no more units\n"},
     {"serial D"}},
    // In a batch a named socket skips those before it; a socket named again
    // starts the next batch.
    {"tab_form_batch",
     {},
     {"--batch", "--ask-serial", "@1", "@2", "@3"},
     "2\tX2\nX3\n1\tY1\nY2\n",
     {},
     0,
     {"1 Y1 pass", "2 X2 pass", "2 Y2 pass", "3 X3 pass"},
     {"Batch 1: 2 passed", "Batch 2: 2 passed"},
     {"Batch 3"}},
    // The units scanned for a batch are tested when the input ends there.
    {"input_ends_mid_batch",
     {},
     {"--batch", "--ask-serial", "@1", "@2", "@3"},
     "A1\nA2\nA3\nB1\nB2\n",
     {},
     0,
     {"1 A1 pass", "1 B1 pass", "2 A2 pass", "2 B2 pass", "3 A3 pass"},
     {"Batch 1: 3 passed", "Batch 2: 2 passed"},
     {"Batch 3"}},
    // A batch of empty lines is skipped: the serials after it are tested.
    {"empty_batch_skipped",
     {},
     {"--batch", "--ask-serial", "@1", "@2", "@3"},
     "\n\n\nC1\nC2\nC3\n",
     {},
     0,
     {"1 C1 pass", "2 C2 pass", "3 C3 pass"},
     {"Batch 1: 3 passed"},
     {"Batch 2"}},
    // At a terminal the first prompts go in socket order.
    {"terminal_in_socket_order",
     {},
     {"--parallel", "--ask-serial", "--passes", "1", "@1", "@2", "@3"},
     "",
     {{"Socket 1 (@1) serial number: ", "T1\n"},
      {"Socket 2 (@2) serial number: ", "T2\n"},
      {"Socket 3 (@3) serial number: ", "T3\n"}},
     0,
     {"1 T1 pass", "2 T2 pass", "3 T3 pass"},
     {},
     {}},
    // A scan whose start came while the batch ran is dropped whole, its rest
    // said as well; the socket is asked again.
    {"straddled_scan",
     {},
     {"--batch", "--ask-serial", "@1", "@2", "@3"},
     "",
     {{"Socket 1 (@1) serial number: ", "S1\n"},
      {"Socket 2 (@2) serial number: ", "S2\n"},
      {"Socket 3 (@3) serial number: ", "\n"},
      {"[2] Module ID", "SN-"},
      {"Socket 1 (@1) serial number: ", "4711\n"},
      {"Socket 1 (@1) serial number: ", "S3\n"},
      {"Socket 2 (@2) serial number: ", "\x04"}},
     0,
     {"1 S1 pass", "1 S3 pass", "2 S2 pass"},
     {"kesta: ignored \"SN-\", typed while no socket was asking: scan the unit again\n",
      "kesta: ignored \"4711\", the rest of a scan typed while no socket was asking: scan the "
      "unit again\n"},
     {"4711 pass"}},
    // Ctrl-D during a batch ends the input: the run ends once it has.
    {"ctrl_d_during_a_pass",
     {},
     {"--batch", "--ask-serial", "@1", "@2", "@3"},
     "",
     {{"Socket 1 (@1) serial number: ", "S1\n"},
      {"Socket 2 (@2) serial number: ", "S2\n"},
      {"Socket 3 (@3) serial number: ", "S3\n"},
      {"[3] Module ID", "\x04"}},
     0,
     {"1 S1 pass", "2 S2 pass", "3 S3 pass"},
     {"All sockets: 3 passes: 3 passed"},
     {"\\x00", "Batch 2"}},
    // Words after an option are no ports: refused before any port is touched.
    {"word_after_operator",
     {},
     {"--parallel", "--passes", "1", "--operator", "Ada", "Lovelace", "@1", "@2"},
     "",
     {},
     1,
     {},
     {"kesta: \"Lovelace\" is not used"},
     {},
     false},
    {"word_after_station",
     {},
     {"--batch", "--passes", "1", "--station", "line", "2", "@1"},
     "",
     {},
     1,
     {},
     {"kesta: \"2\" is not used"},
     {},
     false},
    // A path to a device that is not there is a socket that does not open.
    {"absent_device",
     {},
     {"--parallel", "--passes", "1", "@1", "/dev/kesta-absent/tty"},
     "",
     {},
     1,
     {"1 - pass", "2 - not opened"},
     {"[2] Error opening COM port: /dev/kesta-absent/tty"},
     {}},
    // The same device twice, by one name or by two.
    {"same_port_twice",
     {},
     {"--parallel", "--passes", "1", "@1", "@2", "@1"},
     "",
     {},
     1,
     {},
     {"kesta: \"@1\" (socket 3) is the port of socket 1 (\"@1\") again"},
     {},
     false},
    {"same_device_by_its_link",
     {},
     {"--batch", "--passes", "1", "@2", "=2"},
     "",
     {},
     1,
     {},
     {"kesta: \"=2\" (socket 2) is the port of socket 1 (\"@2\") again"},
     {},
     false},
};

TEST_F(station_e2e, station_input_ports_and_batch_ends)
{
    for (const station_case &c : station_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim = {sim_path, "--sockets", "3", "--link",
                                        (dir / "fix").string()};
        sim.insert(sim.end(), c.sim.begin(), c.sim.end());
        spawn_sim(sim);
        const fs::path log = dir / (std::string(c.name) + ".log");
        // Each placeholder as the run names it.
        std::vector<std::pair<std::string, std::string>> names;
        for (int k = 1; k <= 3; ++k) {
            const fs::path link = dir / ("fix" + std::to_string(k));
            names.emplace_back("@" + std::to_string(k), link.string());
            names.emplace_back("=" + std::to_string(k), fs::canonical(link).string());
        }
        const auto named = [&names](std::string text) {
            for (const auto &[mark, name] : names)
                for (std::size_t at = text.find(mark); at != std::string::npos;
                     at = text.find(mark, at + name.size()))
                    text.replace(at, mark.size(), name);
            return text;
        };
        std::vector<std::string> args = {kesta_path, "--log", log.string()};
        for (const std::string &a : c.args)
            args.push_back(named(a));
        int status = -1;
        std::string console;
        if (c.typed.empty()) {
            const child_run run = run_child({args}, c.piped, seconds(60));
            status = run.status;
            console = run.out + run.err;
        } else {
            std::vector<typed_step> typed;
            for (const typed_step &t : c.typed)
                typed.push_back({named(t.after), t.keys});
            console =
                drawn_at_terminal(args, {"TERM=dumb"}, &status, {24, 80, 0, 0}, typed, seconds(60));
        }
        stop_sim();
        EXPECT_EQ(status, c.status) << console;
        for (const std::string &text : c.shown)
            EXPECT_NE(console.find(named(text)), std::string::npos) << named(text) << "\n"
                                                                    << console;
        for (const std::string &text : c.unseen)
            EXPECT_EQ(console.find(named(text)), std::string::npos) << named(text) << "\n"
                                                                    << console;
        std::vector<std::string> records;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) {
            const json r = json::parse(line);
            const std::string serial =
                r["serial"].is_string() ? r["serial"].get<std::string>() : "-";
            records.push_back(std::to_string(r.value("socket", 0)) + " " + serial + " " +
                              r.value("verdict", std::string()));
        }
        std::stable_sort(
            records.begin(), records.end(),
            [](const std::string &a, const std::string &b) { return std::stoi(a) < std::stoi(b); });
        EXPECT_EQ(records, c.records) << console;
        // A run refused for its words opened nothing.
        EXPECT_EQ(read_file(dir / "trace").find("opened") != std::string::npos, c.touched)
            << read_file(dir / "trace");
    }
}

// ---------------------------------------------------------------------------
// Every socket's record kept, whatever ends the run or holds up the log.

// From one record's UTC time ("2027-01-03T05:28:47.229Z") to another's, within a day.
double seconds_between(const std::string &from, const std::string &to)
{
    const auto of_day = [](const std::string &t) {
        return std::stod(t.substr(11, 2)) * 3600 + std::stod(t.substr(14, 2)) * 60 +
               std::stod(t.substr(17, 6));
    };
    const double d = of_day(to) - of_day(from);
    return d < 0 ? d + 86400 : d;
}

enum class trouble {
    reader_goes,       // standard output's reader goes during batch 2
    lock_held_a_while, // another program holds the log's lock until after the passes
    lock_held_throughout,
};

struct kept_case {
    const char *name;
    trouble what;
    bool sigpipe_ignored;
    int status;
    std::size_t records_per_socket; // in the log
    const char *last_verdict;       // of each socket's last record
    const char *error;              // standard error holds it ("": says nothing)
};

const kept_case kept_cases[] = {
    {"sigpipe", trouble::reader_goes, false, 141, 2, "interrupted", ""},
    {"sigpipe_ignored", trouble::reader_goes, true, 1, 2, "interrupted",
     "kesta: write error: Broken pipe\n"},
    {"lock_held_a_while", trouble::lock_held_a_while, false, 0, 2, "pass", ""},
    {"lock_held_throughout", trouble::lock_held_throughout, false, 1, 0, "", "see below"},
};

TEST_F(station_e2e, every_socket_s_record_is_kept_when_the_output_goes_or_the_log_is_held)
{
    // The test writes into pipes whose reader may be gone.
    std::signal(SIGPIPE, SIG_IGN);
    for (const kept_case &c : kept_cases) {
        SCOPED_TRACE(c.name);
        start_station({});
        const fs::path log = dir / (std::string(c.name) + ".log");
        const fs::path junit = dir / (std::string(c.name) + ".xml");
        const fs::path input = dir / "serials";
        {
            const int fd = open_write(input);
            const std::string serials = "A1\nA2\nA3\nA4\nB1\nB2\nB3\nB4\n";
            ASSERT_EQ(write(fd, serials.data(), serials.size()),
                      static_cast<ssize_t>(serials.size()));
            close(fd);
        }
        std::vector<std::string> args = {kesta_path,   "--batch",      "--passes",
                                         "2",          "--ask-serial", "--log",
                                         log.string(), "--junit",      junit.string()};
        for (const std::string &p : ports())
            args.push_back(p);
        int holder = -1;
        if (c.what != trouble::reader_goes) {
            holder = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        int out[2] = {-1, -1};
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const int err = open_write(dir / "err");
        const pid_t kesta = start_child({args, {}, in, out[1], err, c.sigpipe_ignored});
        close(in);
        close(err);
        close(out[1]);
        std::string console;
        if (c.what == trouble::reader_goes) {
            // Gone once every socket's second pass is under way.
            int under_way = 0;
            for (bool batch_2 = false; under_way < 4;) {
                const std::string line = read_line(out[0], seconds(20));
                if (line.empty() && console.size() > 100000)
                    break;
                console += line + "\n";
                batch_2 = batch_2 || line.rfind("Batch 1: ", 0) == 0;
                under_way += batch_2 && line.find("] Module ID: ") != std::string::npos;
            }
            close(out[0]);
        } else {
            if (c.what == trouble::lock_held_a_while) {
                // Past the passes' end (about 4 s), within the wait the run's end gives.
                std::this_thread::sleep_for(seconds(6));
                close(holder);
                holder = -1;
            }
            for (char buffer[4096];;) {
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                console.append(buffer, static_cast<std::size_t>(n));
            }
            close(out[0]);
        }
        const int status = wait_exit(kesta, seconds(60));
        if (holder >= 0)
            close(holder);
        stop_sim();
        const std::string errors = read_file(dir / "err");
        EXPECT_EQ(status, c.status) << console << errors;

        std::vector<std::vector<json>> of_socket(4);
        std::istringstream records(read_file(log));
        std::string last_batch;
        for (std::string line; std::getline(records, line);) {
            const json record = json::parse(line);
            const int socket = record["socket"].get<int>();
            ASSERT_TRUE(socket >= 1 && socket <= 4) << line;
            // In the order the passes ended: a batch's records before the next's.
            EXPECT_LE(last_batch, record["batch"].get<std::string>());
            last_batch = record["batch"].get<std::string>();
            of_socket[static_cast<std::size_t>(socket) - 1].push_back(record);
        }
        const std::string junit_text = read_file(junit);
        std::size_t cut_cases = 0;
        for (std::size_t at = junit_text.find("name=\"end of pass\""); at != std::string::npos;
             at = junit_text.find("name=\"end of pass\"", at + 1))
            ++cut_cases;
        EXPECT_EQ(cut_cases, c.last_verdict == std::string("interrupted") ? 4U : 0U);
        EXPECT_EQ(
            junit_text.substr(junit_text.size() - std::min<std::size_t>(junit_text.size(), 14)),
            "</testsuites>\n");
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            const std::vector<json> &kept = of_socket[static_cast<std::size_t>(k) - 1];
            EXPECT_EQ(kept.size(), c.records_per_socket) << read_file(log) << errors;
            for (std::size_t n = 0; n < kept.size(); ++n) {
                EXPECT_EQ(kept[n]["pass"], n + 1);
                EXPECT_EQ(kept[n]["serial"], std::string(n == 0 ? "A" : "B") + std::to_string(k));
            }
            if (kept.empty() || kept.size() != c.records_per_socket)
                continue;
            EXPECT_EQ(kept.back()["verdict"], c.last_verdict);
            // No socket's next pass waited out the log's 5 s.
            if (kept.size() == 2) {
                EXPECT_LT(seconds_between(kept[0]["ended"], kept[1]["started"]), 4.0);
            }
        }
        if (c.what == trouble::lock_held_throughout) {
            // Each record not written named by its socket, pass and serial.
            for (int n = 1; n <= 2; ++n)
                for (int k = 1; k <= 4; ++k)
                    EXPECT_NE(errors.find("kesta: record of socket " + std::to_string(k) +
                                          ", pass " + std::to_string(n) + ", serial " +
                                          (n == 1 ? "A" : "B") + std::to_string(k) +
                                          " not written to " + log.string() +
                                          ": another program held its lock for 5 s\n"),
                              std::string::npos)
                        << errors;
        } else if (*c.error == '\0') {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        }
        if (c.what != trouble::reader_goes) {
            EXPECT_NE(console.find("All sockets: 8 passes: 8 passed, 0 failed\n"),
                      std::string::npos)
                << console;
        }
    }
}

} // namespace
