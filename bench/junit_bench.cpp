// What the JUnit file costs: the memory kept per pass and the time of one
// whole write after N passes (the run's end), against the ~3 s a pass
// takes; and what one pass's entry costs a station of 64 sockets as the
// file grows (the append after pass N, to 64,000 passes: a day of 1,000
// batches), then the end's one whole write.
//
//   kesta_junit_bench [DIR]   (the file goes in DIR, /tmp by default)
#include "junit.h"
#include "record_samples.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

long resident_kb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/kesta-junit-bench.xml";
    std::vector<sample_pass> samples = sample_passes();
    const pass_facts healthy = samples[0].pass;
    const pass_facts stuck = samples[1].pass;
    std::string why;
    junit_file junit;
    std::printf("JUnit file: passes, memory kept per pass, one whole write, file size\n");
    for (const int passes : {1000, 10000, 100000}) {
        if (junit_start(&junit, path, {sample_run(true)}, &why) != 0) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        const long before = resident_kb();
        for (int n = 1; n <= passes; ++n) {
            pass_facts pass = n % 10 == 0 ? stuck : healthy; // one unit in ten fails three checks
            pass.serial = "SN" + std::to_string(100000 + n);
            junit_add_pass(&junit, 0, n, pass);
        }
        const long after = resident_kb();
        const auto start = std::chrono::steady_clock::now();
        if (junit_write(&junit, &why) != 0) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        const double size_mb = static_cast<double>(file.tellg()) / 1e6;
        std::printf("  %7d passes: %5.0f bytes/pass kept, write %8.1f ms (%.4f of a 3 s pass), "
                    "%7.1f MB\n",
                    passes, (after - before) * 1024.0 / passes, ms, ms / 3000.0, size_mb);
        junit_end(&junit);
    }
    std::printf("JUnit file, 64 sockets: the append after one pass, as the run grows\n");
    constexpr int sockets = 64;
    std::vector<run_facts> suites;
    for (int k = 1; k <= sockets; ++k) {
        run_facts run = sample_run(true);
        run.socket = k;
        run.port = "/dev/fix" + std::to_string(k);
        suites.push_back(run);
    }
    if (junit_start(&junit, path, suites, &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    int added = 0;
    for (const int upto : {640, 6400, 64000}) {
        double ms = 0;
        int measured = 0;
        while (added < upto) {
            ++added;
            pass_facts pass = added % 10 == 0 ? stuck : healthy;
            pass.serial = "SN" + std::to_string(100000 + added);
            junit_add_pass(&junit, (added - 1) % sockets + 1, (added - 1) / sockets + 1, pass);
            // The last eight appends are measured.
            const bool measure = added > upto - 8;
            const auto start = std::chrono::steady_clock::now();
            if (junit_append(&junit, &why) != 0) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return 1;
            }
            if (!measure)
                continue;
            ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            ++measured;
        }
        std::printf("  after %6d passes: %8.3f ms a pass's append\n", upto, ms / measured);
    }
    const auto start = std::chrono::steady_clock::now();
    if (junit_write(&junit, &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::printf("  the end's whole write of %d passes: %.1f ms, once\n", added,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    junit_end(&junit);
    unlink(path.c_str());
    return 0;
}
