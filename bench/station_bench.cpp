// Station benchmark: kesta --parallel --passes 10 with 1, 4, 16 and 64
// healthy sockets against kesta-sim --sockets N; each run's wall time against
// one socket's (the sockets' passes overlap, so the goal is close to 1), the
// CPU time kesta takes per socket and pass, and, for --batch, the spread of
// the sockets' starts: from the simulator's trace, the time of each socket's
// first command. It measures and reports; it never fails on a slow machine.
//
//   kesta_station_bench KESTA KESTA_SIM
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr int passes = 10;

struct figures {
    double wall_s = 0;
    double cpu_s = 0;
    int status = -1;
};

figures run_kesta(std::vector<std::string> args)
{
    figures f;
    const auto start = steady::now();
    const pid_t pid = start_child({args});
    if (pid < 0)
        return f;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    f.wall_s = std::chrono::duration<double>(steady::now() - start).count();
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
        double ms = 0;
        int socket = 0;
        char word[16] = {};
        if (std::sscanf(line.c_str(), " %lf ms [%d] %15s", &ms, &socket, word) == 3 &&
            std::string(word) == "command" && first.count(socket) == 0)
            first[socket] = ms;
    }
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

station_run run_station(const std::string &kesta, const std::string &sim, const fs::path &dir,
                        int sockets, const char *model, int n_passes)
{
    const fs::path trace = dir / ("trace-" + std::to_string(sockets) + model);
    const int err = open_write(trace);
    std::string device;
    const pid_t sim_pid =
        start_sim({sim, "--sockets", std::to_string(sockets), "--link", (dir / "fix").string()},
                  err, std::chrono::seconds(10), &device);
    close(err);
    station_run r;
    if (sim_pid < 0)
        return r;
    std::vector<std::string> args = {kesta, model, "--passes", std::to_string(n_passes)};
    for (int k = 1; k <= sockets; ++k)
        args.push_back((dir / ("fix" + std::to_string(k))).string());
    r.f = run_kesta(args);
    stop_child(sim_pid);
    r.spread_ms = start_spread_ms(read_file(trace));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kesta_station_bench KESTA KESTA_SIM\n");
        return 2;
    }
    const fs::path dir = make_temp_dir("kesta-station-bench");
    std::printf("station: kesta --parallel --passes %d, healthy modules\n", passes);
    std::printf("  sockets   wall s   vs 1 socket   kesta CPU ms per socket-pass\n");
    double one = 0;
    for (int sockets : {1, 4, 16, 64}) {
        const station_run r = run_station(argv[1], argv[2], dir, sockets, "--parallel", passes);
        if (sockets == 1)
            one = r.f.wall_s;
        std::printf("  %7d   %6.2f   %11.4f   %.3f%s\n", sockets, r.f.wall_s,
                    one > 0 ? r.f.wall_s / one : 0.0, 1000.0 * r.f.cpu_s / (sockets * passes),
                    r.f.status == 0 ? "" : "  (a pass did not pass)");
    }
    std::printf("station: kesta --batch --passes 1, start spread (goal <= 50 ms)\n");
    for (int sockets : {4, 16, 64}) {
        const station_run r = run_station(argv[1], argv[2], dir, sockets, "--batch", 1);
        std::printf("  %7d sockets: first commands within %.1f ms\n", sockets, r.spread_ms);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
