// Pass-log benchmark, figures only (it never fails on a slow machine):
//   - the time of a kesta run of one pass with --log against one without,
//     runs interleaved; the record is written after the port is released,
//     so the two should differ by no more than noise and one fsync;
//   - kesta --summary over a generated log of 100,000 records, against jq
//     computing the same counts (skipped without jq); and the summary's
//     peak memory over 10,000 and 100,000 records, which should be flat.
//
//   kesta_log_bench KESTA KESTA_SIM
#include "processes.h"
#include "record.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct sim_process {
    pid_t pid = -1;
    std::string device;
};

sim_process start_quiet_sim(const std::string &sim)
{
    sim_process p;
    p.pid = start_sim({sim, "--quiet"}, -1, std::chrono::seconds(10), &p.device);
    return p;
}

// Resetting the pid leaves the struct naming no process, as the system may give the old number to
// another one.
void stop_sim(sim_process &p)
{
    stop_child(p.pid);
    p.pid = -1;
}

// Sorts a copy, so the caller's runs stay in order. With the odd counts used here, 7 and 3, the
// result is the true middle value; an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A log as a production line would leave it: runs of a few passes, three
// kinds of module, one pass in five failing somewhere, a port now and then
// that does not open.
void generate_log(const std::string &path, int count)
{
    // The fixed seed and the fixed start time below make each call write the same records. The log
    // of 10,000 is therefore the first tenth of the log of 100,000, and the two memory figures
    // differ only by length.
    std::mt19937 rng(12);
    std::ofstream out(path, std::ios::binary);
    run_facts facts;
    facts.version = "1.0.0";
    facts.host = "bench-07";
    facts.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    facts.device = "/dev/ttyUSB0";
    auto t = std::chrono::system_clock::time_point(std::chrono::hours(490000));
    int pass = 0;
    for (int i = 0; i < count; ++i) {
        // pass is 0 only before the first record. After that each record has one chance in four of
        // opening a new run, so a run has about four passes. The index in the run id keeps ids
        // distinct.
        if (pass == 0 || rng() % 4 == 0) {
            pass = 0;
            facts.run_id = utc_text(t) + "-" + std::to_string(1000 + i);
        }
        pass_facts p;
        p.started = t;
        // A pass lasts 2900 to 3099 ms, and the next one starts 5 s after it ends.
        t += std::chrono::milliseconds(2900 + rng() % 200);
        p.ended = t;
        t += std::chrono::seconds(5);
        // One pass in fifty has no open port. It gets an error text only, and its other facts keep
        // their defaults.
        p.opened = rng() % 50 != 0;
        if (!p.opened) {
            p.error = "No such file or directory";
        } else {
            // Kinds 0 to 6 are module 123 with software 12, kinds 7 and 8 are module 124 and kind
            // 9 is module 7, both with software 13.
            const int kind = static_cast<int>(rng() % 10);
            p.module_id = kind < 7 ? 123 : kind < 9 ? 124 : 7;
            p.software_version = kind < 7 ? 12 : 13;
            p.directions = {true, true};
            // Both reads start equal to the value, so every pattern is good until the step below
            // spoils some.
            for (int v : {170, 49, 85})
                p.patterns.push_back({v, {true, true}, {v, v}});
            p.analogue = 480 + static_cast<int>(rng() % 64);
            p.led_on = p.led_off = true;
            p.answered = true;
            p.answer = '\n';
            // One opened pass in five gets a port stuck at 0, 85 or 170. A pattern equal to the
            // stuck value still reads right: stuck at 85 fails 170 and 49 but not 85, while stuck
            // at 0 fails all three.
            if (rng() % 5 == 0) {
                const int stuck = static_cast<int>(rng() % 3) * 85;
                for (pattern_facts &pf : p.patterns)
                    if (pf.value != stuck) {
                        // Only the first of the two reads is changed; the second keeps the right
                        // value.
                        pf.read[0] = stuck;
                        p.failures.push_back("Error reading PORTB = " + std::to_string(stuck) +
                                             ". Should be " + std::to_string(pf.value));
                    }
            }
        }
        out << record_line(facts, ++pass, p);
    }
}

// Folds the records one at a time into counts, so jq need not hold the log. A run is counted at
// its pass 1, and times compare as text. The A0 median walks the sorted histogram until the
// running count goes past (n - 1) / 2 rounded down: with 500 twice and 510 three times that is 2,
// the count after 500 is 2, not past it, so the median is 510. An A0 of -1 is left out.
const char jq_program[] = R"jq(
reduce inputs as $r ({v: {}, runs: 0, first: null, last: null, m: {}, f: {}, h: {}};
  .v[$r.verdict] += 1
  | .runs += (if $r.pass == 1 then 1 else 0 end)
  | .first = (if .first == null or $r.started < .first then $r.started else .first end)
  | .last = (if .last == null or $r.ended > .last then $r.ended else .last end)
  | (if $r.verdict == "pass" or $r.verdict == "fail"
     then .m["\($r.module_id) \($r.software_version)"][$r.verdict] += 1 else . end)
  | reduce $r.failures[] as $t (.; .f[$t] += 1)
  | (if $r.opened and $r.analogue.A0 != -1 then .h["\($r.analogue.A0)"] += 1 else . end))
| .h as $h
| ([$h | to_entries[] | {k: (.key | tonumber), n: .value}] | sort_by(.k)) as $a0
| ($a0 | map(.n) | add) as $n
| {v, runs, first, last, m, f: (.f | to_entries | sort_by(-.value)),
   a0: {low: $a0[0].k, high: $a0[-1].k,
        median: (reduce $a0[] as $e ({c: 0, m: null};
                   if .m == null and .c + $e.n > (($n - 1) / 2 | floor)
                   then .m = $e.k else . end | .c += $e.n) | .m)}}
)jq";

} // namespace

// cppcheck-suppress constParameter ; main keeps its standard signature
int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kesta_log_bench KESTA KESTA_SIM\n");
        return 2;
    }
    const std::string kesta = argv[1];
    const std::string sim = argv[2];
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char dir_template[] = "/tmp/kesta-log-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        return 1;
    const std::string dir = dir_template;
    {
        // The keys of one pass: ENTER at the first prompt, then q to quit. The temporary stream
        // closes at the end of the statement, so the file is complete before a child reads it.
        std::ofstream(dir + "/keys") << "\nq\n";
    }

    std::printf("pass log benchmark\n");
    constexpr int rounds = 7;
    std::vector<double> plain;
    std::vector<double> logged;
    for (int i = 0; i < rounds; ++i) {
        for (int with_log = 0; with_log < 2; ++with_log) {
            // Each run gets a fresh simulator, so neither kind inherits state from the run before.
            sim_process s = start_quiet_sim(sim);
            std::vector<std::string> args = {kesta, s.device};
            if (with_log)
                args = {kesta, "--log", dir + "/passes.log", s.device};
            const child_figures f = measure_child(args, dir + "/keys", "/dev/null");
            stop_sim(s);
            if (with_log)
                logged.push_back(f.wall_s);
            else
                plain.push_back(f.wall_s);
        }
    }
    const double p = median(plain);
    const double l = median(logged);
    std::printf("  one pass, median of %d interleaved runs: %.3f s without --log, %.3f s with "
                "(%+.1f ms, %+.2f%%; goal: within noise)\n",
                rounds, p, l, (l - p) * 1000, (l - p) / p * 100);
    // The spread of the plain runs is the yardstick for the difference above: a gap smaller than
    // it says little.
    const auto [fastest, slowest] = std::minmax_element(plain.begin(), plain.end());
    std::printf("  noise: runs without --log spread over %.1f ms\n", (*slowest - *fastest) * 1000);

    const std::string small = dir + "/10k.log";
    const std::string big = dir + "/100k.log";
    generate_log(small, 10000);
    generate_log(big, 100000);
    // Opened at its end, so tellg gives the size in bytes.
    std::ifstream sized(big, std::ios::ate | std::ios::binary);
    std::printf("  generated log: 100,000 records, %.1f MB\n",
                static_cast<double>(sized.tellg()) / 1e6);

    // Run once, since only its peak memory is used.
    const child_figures s10 =
        measure_child({kesta, "--summary", small}, "/dev/null", dir + "/summary10k");
    // Keeps the last of the three runs, whose memory and status are printed; the time is the
    // median of all three.
    child_figures s100;
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        s100 = measure_child({kesta, "--summary", big}, "/dev/null", dir + "/summary100k");
        times.push_back(s100.wall_s);
    }
    const double summary_s = median(times);
    std::printf("  kesta --summary, 100,000 records: %.3f s (median of 3), status %d\n", summary_s,
                s100.status);
    std::printf("  peak memory: %ld kB over 10,000 records, %ld kB over 100,000 (goal: flat)\n",
                s10.max_rss_kb, s100.max_rss_kb);

    const std::string jq = program_on_path("jq");
    if (jq.empty()) {
        std::printf("  jq: not installed, no comparison (apt-get install jq)\n");
    } else {
        {
            std::ofstream(dir + "/counts.jq") << jq_program;
        }
        times.clear();
        child_figures j;
        for (int i = 0; i < 3; ++i) {
            // With -n the program reads every record through inputs. Without it jq would take the
            // first record as its own input and the counts would miss it.
            j = measure_child({jq, "-n", "-c", "-f", dir + "/counts.jq", big}, "/dev/null",
                              dir + "/jq-counts");
            times.push_back(j.wall_s);
        }
        const double jq_s = median(times);
        std::printf("  jq, the same counts: %.3f s (median of 3), %ld kB, status %d\n", jq_s,
                    j.max_rss_kb, j.status);
        std::printf("  kesta --summary takes %.2f of jq's time (goal: below 1)\n",
                    summary_s / jq_s);
    }
    // A failed removal is the exit status here; the figures never change it.
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
