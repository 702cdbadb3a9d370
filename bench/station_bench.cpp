// Station benchmark: kesta --parallel --passes 10 with 1, 4, 16 and 64
// healthy sockets against kesta-sim --sockets N; each run's wall time against
// one socket's (the sockets' passes overlap, so the goal is close to 1), the
// CPU time kesta takes per socket and pass, and, for --batch, the spread of
// the sockets' starts: from the simulator's trace, the time of each socket's
// first command; and the pace of a long --batch run of 64 sockets with --log
// and --junit: each batch's start (its first record's) against batch 2's
// interval, and the CPU per socket-pass of the batches after the tenth
// against that of the first ten. It measures and reports; it never fails on
// a slow machine.
//
//   kesta_station_bench KESTA KESTA_SIM [BATCHES]   (the long run: 30 by
//                           default; a day is 1,000, about 32 minutes)
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
// Passes for each --parallel run, and the divisor of its CPU figure; the --batch runs pass their
// own counts to run_station.
constexpr int passes = 10;

// status stays -1 when kesta could not be started, and is also -1 when a signal ended it, so 0
// means a normal exit with code 0.
struct figures {
    double wall_s = 0;
    double cpu_s = 0;
    int status = -1;
};

figures run_kesta(const std::vector<std::string> &args)
{
    figures f;
    const auto start = steady::now();
    const pid_t pid = start_child({args});
    if (pid < 0)
        return f;
    int status = 0;
    rusage use{};
    // wait4 gives the resource use of this one child. getrusage with RUSAGE_CHILDREN would add up
    // the children already waited for, earlier runs included.
    wait4(pid, &status, 0, &use);
    f.wall_s = std::chrono::duration<double>(steady::now() - start).count();
    // User and system time together: 1 s and 700,000 us of user time with 0 s and 500,000 us of
    // system time make 2.2 s.
    f.cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

// The simulator's ms of each socket's first command.
double start_spread_ms(const std::string &trace)
{
    std::map<int, double> first;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // " 12.345 ms [3] command ..."
        std::istringstream fields(line);
        double ms = 0;
        std::string unit, mark, word;
        // The shortest mark that can hold a number is three characters, "[3]". Reading starts
        // after the bracket and strtol stops at the closing one, so "[12]" gives socket 12.
        if (!(fields >> ms >> unit >> mark >> word) || unit != "ms" || mark.size() < 3 ||
            mark.front() != '[' || mark.back() != ']' || word != "command")
            continue;
        const int socket = static_cast<int>(std::strtol(mark.c_str() + 1, nullptr, 10));
        // try_emplace leaves an existing entry alone, so a socket keeps the time of its first
        // command in the trace and later ones change nothing.
        first.try_emplace(socket, ms);
    }
    // With no command in the trace the spread is -1, which can't be mistaken for a measured one: a
    // single socket gives 0.
    if (first.empty())
        return -1;
    double low = first.begin()->second, high = low;
    for (const auto &[socket, ms] : first) {
        low = std::min(low, ms);
        high = std::max(high, ms);
    }
    return high - low;
}

struct station_run {
    figures f;
    double spread_ms = -1;
};

// One simulator serves one kesta run. The trace is read after both have ended, so it is complete
// by then. If the simulator does not start, the result keeps its defaults, status -1 and spread
// -1.
station_run run_station(const std::string &kesta, const std::string &sim, const fs::path &dir,
                        int sockets, const char *model, int n_passes,
                        const std::vector<std::string> &outputs = {})
{
    const fs::path trace = dir / ("trace-" + std::to_string(sockets) + model);
    const int err = open_write(trace);
    std::string device;
    const pid_t sim_pid =
        start_sim({sim, "--sockets", std::to_string(sockets), "--link", (dir / "fix").string()},
                  err, std::chrono::seconds(10), &device);
    // The simulator was started with this descriptor, so the benchmark's own copy is no longer
    // needed; left open, one would pile up with each run.
    close(err);
    station_run r;
    if (sim_pid < 0)
        return r;
    std::vector<std::string> args = {kesta, model, "--passes", std::to_string(n_passes)};
    args.insert(args.end(), outputs.begin(), outputs.end());
    // kesta gets the simulator's links by name, counted from 1: 4 sockets give fix1 to fix4 in
    // dir. The device that start_sim reports is not used.
    for (int k = 1; k <= sockets; ++k)
        args.push_back((dir / ("fix" + std::to_string(k))).string());
    r.f = run_kesta(args);
    stop_child(sim_pid);
    r.spread_ms = start_spread_ms(read_file(trace));
    return r;
}

// Seconds from the first record's start to each batch's first start, in batch order.
std::vector<double> batch_starts(const std::string &log)
{
    std::map<int, double> first;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "batch":"RUN-bN" and "started":"YYYY-MM-DDTHH:MM:SS.mmmZ"
        const std::size_t b = line.find("\"batch\":\"");
        const std::size_t s = line.find("\"started\":\"");
        if (b == std::string::npos || s == std::string::npos)
            continue;
        const std::size_t end = line.find('"', b + 9);
        // The last "-b" before the closing quote is taken, so a run name with "-b" in it does no
        // harm: "line-b-b12" is batch 12. A match ahead of the batch field is refused by mark < b.
        const std::size_t mark = line.rfind("-b", end);
        if (end == std::string::npos || mark == std::string::npos || mark < b)
            continue;
        const int batch = static_cast<int>(std::strtol(line.c_str() + mark + 2, nullptr, 10));
        const std::string t = line.substr(s + 11, 24);
        // Offsets within the 24-character timestamp: hours at 11, minutes at 14, seconds with
        // milliseconds at 17. 08:01:02.500 becomes 28800 + 60 + 2.5 = 28862.5 s.
        const double at = std::stod(t.substr(11, 2)) * 3600 + std::stod(t.substr(14, 2)) * 60 +
                          std::stod(t.substr(17, 6));
        const auto found = first.find(batch);
        // The earliest start is kept, so the order of a batch's records in the log does not
        // matter.
        if (found == first.end() || at < found->second)
            first[batch] = at;
    }
    std::vector<double> starts;
    for (const auto &[batch, at] : first)
        starts.push_back(at - first.begin()->second);
    return starts;
}

void batch_pace(const std::string &kesta, const std::string &sim, const fs::path &dir, int batches)
{
    constexpr int sockets = 64;
    constexpr int early = 10;
    std::printf("station: 64 sockets, kesta --batch --log --junit, %d batches\n", batches);
    const auto outputs = [&dir](const char *tag) {
        const std::string log = (dir / (std::string(tag) + ".log")).string();
        // batch_starts tells records apart by batch number alone, so records of another run in the
        // same log would be merged with this run's. Removing a file that isn't there is no error.
        fs::remove(log);
        return std::vector<std::string>{"--log", log, "--junit",
                                        (dir / (std::string(tag) + ".xml")).string()};
    };
    // A separate run of the first ten batches gives the CPU time to subtract from the long run's,
    // since wait4 reports one total per process.
    const station_run first =
        run_station(kesta, sim, dir, sockets, "--batch", early, outputs("early"));
    const station_run all =
        run_station(kesta, sim, dir, sockets, "--batch", batches, outputs("all"));
    const std::vector<double> starts = batch_starts(read_file(dir / "all.log"));
    // Batch 2's interval runs from its start to batch 3's, so three starts are the least that will
    // do.
    if (starts.size() < 3) {
        std::printf("  too few batches recorded (%zu)\n", starts.size());
        return;
    }
    const double second = starts[2] - starts[1];
    std::printf("  batch 2's interval %.3f s\n", second);
    // b is an index from 0, one below the batch number printed. With 30 batches it takes 2, 10 and
    // 20, giving lines for batches 3, 11 and 21.
    for (std::size_t b = 2; b < starts.size(); b = b < 10 ? 10 : b * 2) {
        const std::size_t last = std::min(b, starts.size() - 1);
        // Counting from starts[1] leaves batch 1 out of the mean: for b = 10 it is the time from
        // batch 2's start to batch 11's, over 9 intervals.
        const double interval = (starts[last] - starts[1]) / static_cast<double>(last - 1);
        std::printf("  batch %5zu starts at %8.2f s: %.4f x batch 2's interval (mean to it)\n",
                    last + 1, starts[last], interval / second);
        if (last != b)
            break;
    }
    // The last batch has no later start to end its interval, so this is the one before it: batch
    // 29 of 30.
    const double last_interval = starts.back() - starts[starts.size() - 2];
    std::printf("  batch %5zu's own interval: %.3f s, %.4f x batch 2's\n", starts.size() - 1,
                last_interval, last_interval / second);
    const double early_cpu = first.f.cpu_s / (sockets * early);
    // For 30 batches the difference is spread over 64 * 20 = 1,280 socket-passes. kesta's start-up
    // cost is in both runs and largely cancels here, while early_cpu includes it. With ten batches
    // or fewer nothing is left to compare, and 0 is printed.
    const double later_cpu =
        batches > early ? (all.f.cpu_s - first.f.cpu_s) / (sockets * (batches - early)) : 0;
    std::printf("  kesta CPU per socket-pass: %.3f ms in batches 1-%d, %.3f ms in batches %d-%d "
                "(%.3f x)%s\n",
                1000 * early_cpu, early, 1000 * later_cpu, early + 1, batches,
                early_cpu > 0 ? later_cpu / early_cpu : 0.0,
                all.f.status == 0 ? "" : "  (a pass did not pass)");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kesta_station_bench KESTA KESTA_SIM [BATCHES]\n");
        return 2;
    }
    const fs::path dir = make_temp_dir("kesta-station-bench");
    std::printf("station: kesta --parallel --passes %d, healthy modules\n", passes);
    std::printf("  sockets   wall s   vs 1 socket   kesta CPU ms per socket-pass\n");
    double one = 0;
    for (int sockets : {1, 4, 16, 64}) {
        const station_run r = run_station(argv[1], argv[2], dir, sockets, "--parallel", passes);
        // The one-socket run has to come first in the list: its wall time is the base for the
        // ratios in the rows after it.
        if (sockets == 1)
            one = r.f.wall_s;
        std::printf("  %7d   %6.2f   %11.4f   %.3f%s\n", sockets, r.f.wall_s,
                    one > 0 ? r.f.wall_s / one : 0.0, 1000.0 * r.f.cpu_s / (sockets * passes),
                    r.f.status == 0 ? "" : "  (a pass did not pass)");
    }
    std::printf("station: kesta --batch --passes 1, start spread (goal <= 50 ms)\n");
    for (int sockets : {4, 16, 64}) {
        // One pass is enough, as only each socket's first command counts towards the spread.
        const station_run r = run_station(argv[1], argv[2], dir, sockets, "--batch", 1);
        std::printf("  %7d sockets: first commands within %.1f ms\n", sockets, r.spread_ms);
    }
    batch_pace(argv[1], argv[2], dir,
               argc == 4 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 30);
    // The error_code overload keeps a failed clean-up from throwing after the figures are printed.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
