// Network benchmark: kesta through Debian's ser2net on 127.0.0.1 in front of
// kesta-sim, RFC 2217 and raw TCP, against a pass on the pseudo-terminal
// itself; the exchange's turnaround through each; sixteen passes at once
// through one ser2net. It measures and reports; it never fails on a slow
// machine.
//
//   kesta_net_bench KESTA KESTA_SIM
#include "device_server.h"
#include "link.h"
#include "processes.h"
#include "protocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// One simulator with two ways in through ser2net, both leading to the same device.
struct pair_setup {
    pid_t sim = -1;
    std::string device;
    int rfc2217_port = 0;
    int raw_port = 0;
};

// Starts one kesta with its keys already in the pipe: ENTER, then q to quit after one pass.
// Returns -1 if it cannot; otherwise the caller must reap the pid with finish.
pid_t start_kesta(const std::string &kesta, const std::string &port)
{
    int in[2];
    // Close-on-exec keeps the write end out of the children. One that held it would keep the pipe
    // open, and kesta would never see the end of its input.
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = start_child({{kesta, port}, {}, in[0]});
    close(in[0]);
    // Three bytes fit in an empty pipe, so the write does not wait for kesta to read.
    if (pid > 0 && write(in[1], "\nq\n", 3) != 3) {
        stop_child(pid);
        close(in[1]);
        return -1;
    }
    close(in[1]);
    return pid;
}

// Reaps the child and gives the seconds since started. With no process to wait for it gives 0 and
// status -1; a child ended by a signal also has status -1, but with its real time.
double finish(pid_t pid, steady::time_point started, int *status)
{
    int s = 0;
    if (pid <= 0 || waitpid(pid, &s, 0) != pid) {
        *status = -1;
        return 0;
    }
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return std::chrono::duration<double>(steady::now() - started).count();
}

// Keeps the fastest run, since other load on the machine can only add time. The clock starts
// before start_kesta, so process start-up counts.
double best_pass(const std::string &kesta, const std::string &port, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        int status = 0;
        const auto started = steady::now();
        const double s = finish(start_kesta(kesta, port), started, &status);
        if (status != 0)
            std::printf("  note: kesta on %s exited %d\n", port.c_str(), status);
        best = std::min(best, s);
    }
    return best;
}

// Nearest rank on a sorted copy. For 2000 samples the median is index 0.5 * 1999 = 999.5, rounded
// to 1000, and the 99th percentile is index 1979. The list must not be empty, because size() - 1
// would wrap.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)))];
}

// The read-back of port B, 2000 times from this process's own link.
void turnaround(const char *what, const std::string &port)
{
    std::vector<double> us;
    port_link line;
    if (open_port(line, parse_port_name(port)) == 0) {
        for (int i = 0; i < 2000; ++i) {
            const auto t0 = steady::now();
            // The value read is dropped; only the time of the exchange matters.
            read_port(line, 'B');
            us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
        }
        close_port(line);
    }
    // An opened port always leaves 2000 samples, so an empty list means that the open failed, and
    // line is asked for the reason.
    if (us.empty()) {
        std::printf("  %-22s could not open %s: %s\n", what, port.c_str(), open_port_error(line));
        return;
    }
    std::printf("  %-22s median %8.1f us   99th percentile %8.1f us\n", what, percentile(us, 0.5),
                percentile(us, 0.99));
}

// Only prints. A target not met leaves the exit status as it is.
void verdict(const char *what, double value, const char *target, bool met)
{
    std::printf("  %-40s %8.4f   target %-8s %s\n", what, value, target, met ? "met" : "NOT MET");
}

} // namespace

// cppcheck-suppress constParameter ; main keeps its standard signature
int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kesta_net_bench KESTA KESTA_SIM\n");
        return 2;
    }
    // A kesta that ends before its keys are written would otherwise kill the bench with SIGPIPE.
    // Ignored, the signal turns into a failed write, which start_kesta handles.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string kesta = argv[1];
    const std::string sim = argv[2];
    if (ser2net_path().empty()) {
        std::printf("kesta network benchmark: skipped, ser2net is not installed\n");
        return 0;
    }
    const std::string dir = make_temp_dir("kesta-net-bench");
    std::printf("kesta network benchmark (ser2net on 127.0.0.1)\n\n");

    // Sixteen simulators, one ser2net with an RFC 2217 and a raw accepter
    // for each; the first pair serves the single-pass figures.
    const int pairs = 16;
    std::vector<pair_setup> setups(pairs);
    std::string yaml;
    std::vector<int> ports;
    for (int i = 0; i < pairs; ++i) {
        pair_setup &p = setups[static_cast<std::size_t>(i)];
        p.sim = start_sim({sim, "--quiet"}, -1, std::chrono::seconds(10), &p.device);
        p.rfc2217_port = free_tcp_port();
        p.raw_port = free_tcp_port();
        // Two calls may return the same number, as nothing listens on the first port yet, so this
        // asks again until the pair's two ports differ.
        while (p.raw_port == p.rfc2217_port)
            p.raw_port = free_tcp_port();
        // An RFC 2217 client can set the line speed over the connection, so the 9600 here is only
        // a starting value. Raw TCP has no way to carry a speed, so the raw entry is given 115200
        // from the start.
        yaml += ser2net_connection("t" + std::to_string(i), "telnet(rfc2217)", p.rfc2217_port,
                                   p.device, "9600n81");
        yaml += ser2net_connection("r" + std::to_string(i), "", p.raw_port, p.device, "115200n81");
        ports.push_back(p.rfc2217_port);
        ports.push_back(p.raw_port);
    }
    const pid_t server = start_ser2net(dir, yaml, ports, -1);
    if (server < 0) {
        std::printf("could not start ser2net\n");
        return 0;
    }
    const pair_setup &one = setups.front();
    const std::string rfc2217 = "rfc2217://127.0.0.1:" + std::to_string(one.rfc2217_port);
    const std::string raw = "socket://127.0.0.1:" + std::to_string(one.raw_port);

    std::printf("one healthy pass (best of 3 runs)\n");
    // All three figures use the first pair's simulator, so the ratios compare the path to it and
    // nothing else.
    const double pty_s = best_pass(kesta, one.device, 3);
    const double rfc_s = best_pass(kesta, rfc2217, 3);
    const double raw_s = best_pass(kesta, raw, 3);
    std::printf("  pseudo-terminal %.4f s, RFC 2217 %.4f s, raw TCP %.4f s\n", pty_s, rfc_s, raw_s);
    // A pass of 3.004 s against 3.000 s is 1.0013 and meets the target; 3.007 s is 1.0023 and does
    // not.
    verdict("RFC 2217 pass / pseudo-terminal pass", rfc_s / pty_s, "<= 1.002",
            rfc_s / pty_s <= 1.002);
    verdict("raw TCP pass / pseudo-terminal pass", raw_s / pty_s, "<= 1.002",
            raw_s / pty_s <= 1.002);

    std::printf("\nturnaround of one exchange (\"!B?;\" out, \"!000\\r\" in), 2000 times\n");
    {
        // A simulator of its own: the pairs' devices have just been held
        // by ser2net.
        std::string device;
        const pid_t alone = start_sim({sim, "--quiet"}, -1, std::chrono::seconds(10), &device);
        turnaround("pseudo-terminal", device);
        stop_child(alone);
    }
    turnaround("RFC 2217 via ser2net", rfc2217);
    turnaround("raw TCP via ser2net", raw);

    std::printf("\n16 passes at once through one ser2net (RFC 2217) against one alone\n");
    std::vector<pid_t> runs;
    // One clock for all sixteen, read before the first start, so each figure includes the starting
    // of the passes before it.
    const auto started = steady::now();
    for (const pair_setup &p : setups)
        runs.push_back(start_kesta(kesta, "rfc2217://127.0.0.1:" + std::to_string(p.rfc2217_port)));
    double worst = 0;
    double sum = 0;
    // Waits in start order, so a figure is the time at which its child was reaped. If the first
    // ends at 3.2 s and the second at 3.0 s, both count 3.2 s; the slowest is still the last to
    // end.
    for (pid_t pid : runs) {
        int status = 0;
        const double s = finish(pid, started, &status);
        if (status != 0)
            std::printf("  note: a kesta exited %d\n", status);
        worst = std::max(worst, s);
        sum += s;
    }
    std::printf("  mean %.4f s, slowest %.4f s, one alone %.4f s\n", sum / pairs, worst, rfc_s);
    // The sum is divided by 16 and then by the single pass: 48.8 s in all is a mean of 3.05 s,
    // which against 3.0 s is 1.017.
    verdict("mean of 16 / one alone", sum / pairs / rfc_s, "<= 1.02", sum / pairs / rfc_s <= 1.02);
    verdict("slowest of 16 / one alone", worst / rfc_s, "<= 1.02", worst / rfc_s <= 1.02);

    // The server goes before the simulators, so their devices do not vanish while it is still
    // serving them.
    stop_child(server);
    for (const pair_setup &p : setups)
        stop_child(p.sim);
    std::error_code ec;
    // The error_code form reports a failed removal instead of throwing, and the result is not
    // looked at.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
