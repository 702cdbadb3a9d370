// Pass-time benchmark: kesta against kesta-sim, each figure printed beside its
// target. It measures and reports; it never fails on a slow machine.
//
//   kesta_bench KESTA KESTA_SIM
#include "link.h"
#include "pass_model.h"
#include "processes.h"
#include "protocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

struct sim_process {
    pid_t pid = -1;
    std::string device;
};

// Starts the simulator with its trace silenced and reads its device path.
sim_process start_sim(const std::string &sim, std::vector<std::string> options)
{
    options.insert(options.begin(), sim);
    sim_process p;
    p.pid = ::start_sim(options, -1, std::chrono::seconds(10), &p.device);
    return p;
}

void stop_sim(sim_process &p)
{
    stop_child(p.pid, std::chrono::seconds(10));
    p.pid = -1;
}

struct run_figures {
    double wall_s = 0;
    double cpu_s = 0;
    int status = -1;
};

struct kesta_process {
    pid_t pid = -1;
    steady::time_point start;
};

// Starts kesta on the device with the operator's keys on standard input.
kesta_process start_kesta(const std::string &kesta, const std::string &device,
                          const std::string &keys)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return {};
    kesta_process p;
    p.start = steady::now();
    p.pid = start_child({{kesta, device}, {}, in[0]});
    close(in[0]);
    // A few bytes: they fit the pipe whether or not kesta has started reading.
    const bool sent =
        p.pid > 0 && write(in[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    close(in[1]);
    if (!sent && p.pid > 0) {
        stop_child(p.pid, std::chrono::seconds(10));
        p.pid = -1;
    }
    return p;
}

run_figures finish_kesta(const kesta_process &p)
{
    run_figures f;
    if (p.pid <= 0)
        return f;
    int status = 0;
    rusage usage{};
    wait4(p.pid, &status, 0, &usage);
    f.wall_s = std::chrono::duration<double>(steady::now() - p.start).count();
    f.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

// One pass and quit: ENTER at the LED prompt, q at the repeat prompt.
run_figures one_pass(const std::string &kesta, const std::string &sim,
                     const std::vector<std::string> &profile)
{
    sim_process s = start_sim(sim, profile);
    run_figures f = finish_kesta(start_kesta(kesta, s.device, "\nq\n"));
    stop_sim(s);
    return f;
}

run_figures best_of(int runs, const std::string &kesta, const std::string &sim,
                    const std::vector<std::string> &profile)
{
    run_figures best;
    best.wall_s = 1e9;
    for (int i = 0; i < runs; ++i) {
        run_figures f = one_pass(kesta, sim, profile);
        if (f.wall_s < best.wall_s)
            best = f;
    }
    return best;
}

void verdict(const char *what, double value, const char *unit, const char *target, bool met)
{
    std::printf("  %-44s %10.4f %-4s target %-18s %s\n", what, value, unit, target,
                met ? "met" : "NOT MET");
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
    return v[i];
}

} // namespace

// cppcheck-suppress constParameter ; main keeps its standard signature
int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kesta_bench KESTA KESTA_SIM\n");
        return 2;
    }
    // A kesta that ends before it reads its keys must not end the bench.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string kesta = argv[1];
    const std::string sim = argv[2];
    const std::vector<std::string> healthy{"--quiet"};
    const std::vector<std::string> silent{"--quiet", "--silent"};

    std::printf("kesta pass-time benchmark\n\n");

    // Floors: a pass's pauses and tones; a silent module adds two 1 s low
    // tones and, for each of its 19 exchanges, two 100 ms time-outs.
    const double healthy_floor = pass_floor(healthy_module());
    const double silent_floor =
        pass_floor(failing_module(), 2 * static_cast<int>(pass_commands.size()));

    run_figures h = best_of(3, kesta, sim, healthy);
    run_figures q = best_of(2, kesta, sim, silent);
    std::printf("pass wall time against its floor (best of 3 and 2 runs)\n");
    std::printf("  healthy pass %.4f s (floor %.1f s), silent pass %.4f s (floor %.1f s)\n",
                h.wall_s, healthy_floor, q.wall_s, silent_floor);
    const double h_ratio = h.wall_s / healthy_floor;
    const double q_ratio = q.wall_s / silent_floor;
    verdict("healthy pass / floor", h_ratio, "", "<= 1.005", h_ratio <= 1.005);
    verdict("silent pass / floor", q_ratio, "", "<= 1.005", q_ratio <= 1.005);

    // A USB adapter's latency timer holds each reply until the line has been
    // quiet that long: every exchange of a pass waits for it once.
    std::printf("\nhealthy pass through a USB adapter's latency timer (best of 3 runs)\n");
    std::printf("  %-28s %8s %8s %14s\n", "", "pass s", "/ floor", "beyond pty ms");
    std::printf("  %-28s %8.4f %8.4f %14s\n", "pseudo-terminal", h.wall_s, h_ratio, "");
    for (const char *ms : {"16", "1"}) {
        const run_figures l = best_of(3, kesta, sim, {"--quiet", "--latency", ms});
        const std::string what = std::string("--latency ") + ms +
                                 (std::string(ms) == "16" ? " (FTDI default)" : " (low latency)");
        std::printf("  %-28s %8.4f %8.4f %14.1f\n", what.c_str(), l.wall_s,
                    l.wall_s / healthy_floor, 1000 * (l.wall_s - h.wall_s));
        if (l.status != 0)
            std::printf("  note: kesta exited %d; expected 0\n", l.status);
    }
    std::printf("  (%zu exchanges a pass)\n", pass_commands.size());

    std::printf("\nCPU time of kesta (user + system) as a share of its wall time\n");
    const double h_cpu = 100.0 * h.cpu_s / h.wall_s;
    const double q_cpu = 100.0 * q.cpu_s / q.wall_s;
    verdict("healthy pass CPU share", h_cpu, "%", "< 0.5 %", h_cpu < 0.5);
    verdict("silent pass CPU share", q_cpu, "%", "< 0.5 %", q_cpu < 0.5);

    // One exchange through the pseudo-terminal, from this process's own link.
    std::printf("\nround trip of one exchange (\"!B?;\" out, \"!000\\r\" in) through the "
                "pseudo-terminal\n");
    sim_process s = start_sim(sim, healthy);
    std::vector<double> rtt_us;
    port_link line;
    if (open_port(line, parse_port_name(s.device)) == 0) {
        for (int i = 0; i < 2000; ++i) {
            auto t0 = steady::now();
            read_port(line, 'B');
            rtt_us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
        }
        close_port(line);
    }
    stop_sim(s);
    // 9 bytes of 10 bits each (start, 8 data, stop) at 115200 baud.
    const double wire_us = 9 * 10 * 1e6 / 115200.0;
    if (!rtt_us.empty()) {
        const double median = percentile(rtt_us, 0.5);
        const double p99 = percentile(rtt_us, 0.99);
        std::printf("  median %.1f us, 99th percentile %.1f us, wire time at 115200 baud %.1f us\n",
                    median, p99, wire_us);
        verdict("median / wire time", median / wire_us, "", "< 1 (line-bound)", median < wire_us);
        verdict("99th percentile / wire time", p99 / wire_us, "", "< 1 (line-bound)",
                p99 < wire_us);
    } else {
        std::printf("  could not open the simulator's device\n");
    }

    // Sixteen benches at once: each pass should still be paced by its pauses.
    std::printf("\n16 kesta/simulator pairs at once against one pair\n");
    const int pairs = 16;
    std::vector<sim_process> sims;
    for (int i = 0; i < pairs; ++i)
        sims.push_back(start_sim(sim, healthy));
    std::vector<kesta_process> runs;
    for (const auto &sp : sims)
        runs.push_back(start_kesta(kesta, sp.device, "\nq\n"));
    double worst = 0, sum = 0;
    for (const auto &r : runs) {
        run_figures f = finish_kesta(r);
        worst = std::max(worst, f.wall_s);
        sum += f.wall_s;
    }
    for (auto &sp : sims)
        stop_sim(sp);
    const double mean_ratio = sum / pairs / h.wall_s;
    const double worst_ratio = worst / h.wall_s;
    std::printf("  mean %.4f s, slowest %.4f s, single pair %.4f s\n", sum / pairs, worst,
                h.wall_s);
    verdict("mean of 16 / single", mean_ratio, "", "<= 1.02", mean_ratio <= 1.02);
    verdict("slowest of 16 / single", worst_ratio, "", "<= 1.02", worst_ratio <= 1.02);

    if (h.status != 0 || q.status != 0)
        std::printf("\nnote: kesta exited %d (healthy) and %d (silent); expected 0\n", h.status,
                    q.status);
    return 0;
}
