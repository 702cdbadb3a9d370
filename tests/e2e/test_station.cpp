// A station's sockets against kesta-sim --sockets 4: a healthy, a stuck, a
// silent and a hanging-up module side by side. In both models each socket's
// console text (its "[K] " marks taken off), wire bytes and records are
// those of a single-port run of the same module; a stop with four LEDs lit
// leaves four LEDs off and four devices closed.
#include "processes.h"
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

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
            EXPECT_NE(run.out.find("Batch 1: 1 passed, 3 failed (socket 2: FAIL; socket 3: "
                                   "FAIL; socket 4: ERROR)\n"),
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
std::string drawn_at_terminal(const std::vector<std::string> &args,
                              const std::vector<std::string> &env, int *status)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "";
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    const pid_t child = start_child({args, env, -1, terminal, -1});
    close(terminal);
    std::string seen;
    const auto give_up = std::chrono::steady_clock::now() + seconds(90);
    for (char buffer[4096]; std::chrono::steady_clock::now() < give_up;) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO: the child's side closed
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    *status = wait_exit(child, seconds(10));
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
            bool stepped = false; // a line of the pass as its step, while it ran
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line) && !stepped;)
                stepped = !line.empty() && seen.find(head + line + " ") != std::string::npos;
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
