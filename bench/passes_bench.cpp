// Unattended-run benchmark: kesta --passes 100 against kesta-sim, with its
// log and JUnit file, as a production line runs it. Each pass's time is taken
// between the verdict lines as they reach a pipe; the figures are the long
// run's passes against one pass of a fresh run (target <= 1.002), and
// kesta's peak memory at pass 10 and at pass 100 (target: flat). It
// measures and reports; it never fails on a slow machine.
//
//   kesta_passes_bench KESTA KESTA_SIM
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

struct run_figures {
    std::vector<double> verdict_s; // when each verdict line came, from the start
    long hwm_at_10_kb = -1;        // peak RSS when the 10th verdict came
    long peak_kb = -1;             // peak RSS over the whole run
    int status = -1;
};

long peak_rss_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

run_figures run_passes(const std::string &kesta, const std::string &device, int passes,
                       const std::string &dir)
{
    run_figures f;
    int out[2];
    if (pipe(out) != 0)
        return f;
    const steady::time_point start = steady::now();
    const pid_t pid =
        start_child({{kesta, device, "--passes", std::to_string(passes), "--serial", "BENCH-1",
                      "--log", dir + "/passes.log", "--junit", dir + "/junit.xml"},
                     {},
                     -1,
                     out[1],
                     -1});
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return f;
    }
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            if (pending.rfind("Pass ", 0) == 0) {
                f.verdict_s.push_back(std::chrono::duration<double>(steady::now() - start).count());
                if (f.verdict_s.size() == 10)
                    f.hwm_at_10_kb = peak_rss_kb(pid);
            }
            pending.erase(0, end + 1);
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
        f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        f.peak_kb = usage.ru_maxrss;
    }
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kesta_passes_bench KESTA KESTA_SIM\n");
        return 2;
    }
    const std::string kesta = argv[1];
    const std::string dir = make_temp_dir("kesta-passes-bench");
    std::string device;
    const pid_t sim = start_sim({argv[2]}, -1, std::chrono::seconds(10), &device);
    if (sim < 0 || dir.empty()) {
        std::fprintf(stderr, "kesta_passes_bench: the simulator did not start\n");
        return 1;
    }

    // One pass of a fresh run: the second pass of a run of two, so neither
    // figure holds kesta's start.
    std::vector<double> one_pass;
    for (int i = 0; i < 3; ++i) {
        const std::string fresh = dir + "/fresh" + std::to_string(i);
        std::filesystem::create_directory(fresh);
        const run_figures f = run_passes(kesta, device, 2, fresh);
        if (f.verdict_s.size() == 2)
            one_pass.push_back(f.verdict_s[1] - f.verdict_s[0]);
    }
    const std::string long_dir = dir + "/long";
    std::filesystem::create_directory(long_dir);
    const run_figures f = run_passes(kesta, device, 100, long_dir);
    stop_child(sim, std::chrono::seconds(10));

    if (one_pass.empty() || f.verdict_s.size() != 100) {
        std::fprintf(stderr, "kesta_passes_bench: %zu of 100 verdicts (status %d)\n",
                     f.verdict_s.size(), f.status);
        return 1;
    }
    std::vector<double> intervals;
    for (std::size_t i = 1; i < f.verdict_s.size(); ++i)
        intervals.push_back(f.verdict_s[i] - f.verdict_s[i - 1]);
    const double single = median(one_pass);
    const double mean = (f.verdict_s.back() - f.verdict_s.front()) / 99.0;
    double last_ten = 0;
    for (std::size_t i = intervals.size() - 10; i < intervals.size(); ++i)
        last_ten += intervals[i] / 10.0;
    std::printf("kesta --passes 100 against kesta-sim (--log, --junit):\n");
    std::printf("  one pass of a fresh run (median of 3)   %.4f s\n", single);
    std::printf("  passes 2-100, mean                      %.4f s  ratio %.4f  (target <= 1.002)\n",
                mean, mean / single);
    std::printf("  passes 91-100, mean                     %.4f s  ratio %.4f\n", last_ten,
                last_ten / single);
    std::printf("  slowest pass                            %.4f s\n",
                *std::max_element(intervals.begin(), intervals.end()));
    std::printf("  peak RSS at pass 10                     %ld kB\n", f.hwm_at_10_kb);
    std::printf("  peak RSS at pass 100                    %ld kB  (target: flat)\n", f.peak_kb);
    std::printf("  exit status                             %d\n", f.status);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
