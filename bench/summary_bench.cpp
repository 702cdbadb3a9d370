// Summary benchmark, figures only (it never fails on a slow machine):
//   - kesta --summary over 1,000,000 records against wc -l over the same
//     file, read back from the disk into the cache, both on the same two
//     cores (taskset -c 0,1 where there is taskset), medians of runs taken
//     in turn (goal: within 3 times);
//   - kesta --summary over 1,000,000 records carrying serial numbers,
//     stations, limits, durations and checks: time and peak memory, against
//     jq computing the same yield and failure counts by check (skipped
//     without jq); peak memory over 10,000 and 1,000,000 records from the
//     same 5,000 units, which should be flat, and over 1,000,000 records of
//     as many new units as a line makes, which grows with the units;
//   - kesta --summary --report over 1,000,000 records: time and page size;
//     and one unit's page (--serial) over the same records;
//   - the page rendered in headless Chromium (skipped without it).
//
//   kesta_summary_bench KESTA [RECORDS]
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A child with standard input from /dev/null, measured.
child_figures run(std::vector<std::string> args, const std::string &out)
{
    return measure_child(std::move(args), "", out);
}

// Records as a line leaves them: four stations, one pass in six failing a
// check or two, a port now and then that does not open. units: how many
// distinct serial numbers (0: a new unit every pass or two, as a line
// tests them).
void generate_log(const std::string &path, long count, long units)
{
    // The seed is fixed and the standard lays down mt19937's output, so the same arguments give
    // the same log on each run. For equal units a shorter log is also the start of a longer one:
    // by default small.log's 10,000 records are the first 10,000 of big.log.
    std::mt19937 rng(20);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return;
    long long ms = 1772438400000LL; // 2026-03-02T08:00:00Z
    static const char *const names[] = {
        "module id",  "software version", "direction B", "direction C", "write B 170",
        "read B 170", "write C 170",      "read C 170",  "write B 49",  "read B 49",
        "write C 49", "read C 49",        "write B 85",  "read B 85",   "write C 85",
        "read C 85",  "analogue A0",      "LED on",      "LED off"};
    // Lives outside the loop because, with units 0, the number carries over from one record to the
    // next.
    long unit = 0;
    for (long i = 0; i < count; ++i) {
        const long long t = ms;
        // Milliseconds since 1970 split into whole days and the rest of the day: the first record
        // gives day 20514 and 28,800,000 ms, which is 08:00.
        const long long days = t / 86400000;
        const long long in_day = t % 86400000;
        // Days to a date, 2026-03-02 being day 20514.
        int y = 2026, m = 3, d = 2 + static_cast<int>(days - 20514);
        static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // d counts on from the start of March, far past the month's end, and each turn takes one
        // month off it. 92 days in, d is 94: less 31 leaves 63, less 30 leaves 33, less 31 leaves
        // 2, so June 2. The divisible-by-4 rule holds through 2099.
        while (d > month_days[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0)) {
            d -= month_days[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
            // m is back at 1 before the loop condition reads month_days[m - 1] again, so the index
            // stays within 0 to 11.
            if (++m == 13) {
                m = 1;
                ++y;
            }
        }
        char started[64];
        char ended[64];
        // 2880 to 3119 ms.
        const int duration = 2880 + static_cast<int>(rng() % 240);
        std::snprintf(started, sizeof started, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d,
                      static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                      static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
        std::snprintf(ended, sizeof ended, "%.20s%03dZ", started,
                      static_cast<int>((in_day + duration) % 1000));
        // The next record starts 5 s after this one's duration is over, so start times rise
        // through the log. At about 8 s a record, a million records cover some 93 days.
        ms += duration + 5000;
        const bool opened = rng() % 50 != 0;
        // When the port did not open, && stops before the draw, so a record is never both unopened
        // and failed; the verdict below relies on that.
        const bool failed = opened && rng() % 6 == 0;
        // An index into names, 0 to 18. The -1 equals no index, so a passing record marks no check
        // as failed.
        const int bad = failed ? static_cast<int>(rng() % 19) : -1;
        // Index 16 is "analogue A0" in names, so the two must change together. A failing A0 reads
        // 600, above the high limit of 540 written below; otherwise it is 480 to 539, inside the
        // limits.
        const int a0 = bad == 16 ? 600 : 480 + static_cast<int>(rng() % 60);
        std::string checks = "[";
        // Both arrays stay empty when the port did not open, as no check ran.
        std::string failures = "[";
        if (opened)
            for (int c = 0; c < 19; ++c) {
                const bool f = c == bad;
                // The comma goes before each entry but the first. Names are pasted in as they are,
                // so none may hold a quote or a backslash.
                checks += std::string(c ? "," : "") + "{\"name\":\"" + names[c] +
                          "\",\"result\":\"" + (f ? "fail" : "pass") +
                          "\",\"expected\":170,\"got\":" + (f ? "0" : "170") + "}";
                // Only one c can equal bad, so there is at most one entry and no comma to place.
                if (f)
                    failures += std::string("\"check ") + names[c] + " failed\"";
            }
        checks += "]";
        failures += "]";
        // With units 5000 the numbers are drawn from 0 to 4999 and repeat. With 0, a record that
        // did not fail takes a new number, and a failed one keeps the number of the record before
        // it.
        if (units > 0)
            unit = static_cast<long>(rng() % static_cast<unsigned long>(units));
        else if (!failed)
            ++unit;
        // One JSON object to a line. Ten records make a run: i = 27 is run r2, pass 8. Station is
        // i % 4 and host i % 2, so bench-0 and bench-2 are on line-0.
        std::fprintf(
            out,
            "{\"format\":\"kesta-pass/1\",\"kesta\":\"1.0.0\",\"host\":\"line-%d\","
            "\"run\":\"r%ld\",\"pass\":%ld,\"port\":\"/dev/ttyUSB0\","
            "\"device\":\"/dev/ttyUSB0\",\"started\":\"%s\",\"ended\":\"%s\","
            "\"opened\":%s,\"error\":%s,\"module_id\":123,\"software_version\":12,"
            "\"directions\":{\"B\":true,\"C\":true},\"patterns\":[{\"value\":170,"
            "\"written\":{\"B\":true,\"C\":true},\"read\":{\"B\":170,\"C\":170}},"
            "{\"value\":49,\"written\":{\"B\":true,\"C\":true},\"read\":{\"B\":49,\"C\":49}},"
            "{\"value\":85,\"written\":{\"B\":true,\"C\":true},\"read\":{\"B\":85,\"C\":85}}],"
            "\"analogue\":{\"A0\":%d},\"led\":{\"on\":true,\"off\":true},\"answer\":null,"
            "\"failures\":%s,\"verdict\":\"%s\",\"serial\":\"SN-%07ld\","
            "\"operator\":\"Ana\",\"station\":\"bench-%d\","
            "\"a0_limits\":{\"low\":480,\"high\":540},\"duration_ms\":%d,\"checks\":%s}\n",
            static_cast<int>(i % 2), i / 10, i % 10 + 1, started, ended, opened ? "true" : "false",
            opened ? "null" : "\"No such file or directory\"", opened ? a0 : -1, failures.c_str(),
            !opened  ? "not opened"
            : failed ? "fail"
                     : "pass",
            unit, static_cast<int>(i % 4), duration, checks.c_str());
    }
    std::fclose(out);
}

// The yield and the failures by check, as --summary counts them.
const char jq_program[] = R"jq(
reduce inputs as $r ({v: {}, c: {}};
  .v[$r.verdict] += 1
  | reduce ($r.checks // [] | .[] | select(.result == "fail")) as $k (.; .c[$k.name] += 1))
| {v, yield: ((.v.pass // 0) * 100 / (((.v.pass // 0) + (.v.fail // 0)) | if . == 0 then 1 else . end)),
   checks: (.c | to_entries | sort_by(-.value))}
)jq";

// Sorts its own copy, so the caller's order stays. v must not be empty, since v[0] would then be
// read. 2.1, 1.9 and 2.4 give 2.1.
double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The file's pages dropped from the cache and read back, as from the disk:
// a file still in the cache as its writer left it reads slower.
void read_back_from_disk(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

// kesta --summary against wc -l over the same file on the same two cores.
void against_wc(const std::string &kesta, const std::string &log, long records,
                const std::string &dir)
{
    const std::string wc = program_on_path("wc");
    if (wc.empty()) {
        std::printf("  wc: not installed, no comparison\n");
        return;
    }
    read_back_from_disk(log);
    const std::string taskset = program_on_path("taskset");
    const auto pinned = [&taskset](std::vector<std::string> args) {
        if (!taskset.empty())
            args.insert(args.begin(), {taskset, "-c", "0,1"});
        return args;
    };
    std::vector<double> kesta_s;
    std::vector<double> wc_s;
    long peak_kb = 0;
    for (int i = 0; i < 5; ++i) {
        wc_s.push_back(run(pinned({wc, "-l", log}), dir + "/out").wall_s);
        const child_figures k = run(pinned({kesta, "--summary", log}), dir + "/out");
        kesta_s.push_back(k.wall_s);
        peak_kb = std::max(peak_kb, k.max_rss_kb);
    }
    const double k = median_of(kesta_s);
    const double w = median_of(wc_s);
    std::printf("  %s: kesta --summary, %ld records, %.2f s; wc -l %.3f s; %.1fx wc -l (goal: "
                "3x or less)\n",
                taskset.empty() ? "on every core (no taskset)" : "on cores 0 and 1", records, k, w,
                k / w);
    std::printf("  peak memory there: %ld kB (a reading thread per core it may run on)\n", peak_kb);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kesta_summary_bench KESTA [RECORDS]\n");
        return 2;
    }
    const std::string kesta = argv[1];
    const long records = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000;
    const std::string dir = make_temp_dir("kesta-summary-bench");
    if (dir.empty())
        return 1;
    std::printf("summary benchmark\n");
    const std::string small = dir + "/small.log";
    const std::string big = dir + "/big.log";
    const std::string new_units = dir + "/new-units.log";
    generate_log(small, 10000, 5000);
    generate_log(big, records, 5000);
    std::printf("  generated log: %ld records from 5,000 units, %.0f MB\n", records,
                static_cast<double>(fs::file_size(big)) / 1e6);

    against_wc(kesta, big, records, dir);

    const child_figures s10 = run({kesta, "--summary", small}, dir + "/out");
    std::vector<double> times;
    child_figures s;
    for (int i = 0; i < 3; ++i) {
        s = run({kesta, "--summary", big}, dir + "/out");
        times.push_back(s.wall_s);
    }
    const double summary_s = median_of(times);
    std::printf("  kesta --summary, %ld records: %.2f s (median of 3), %.0f records/s, status %d\n",
                records, summary_s, static_cast<double>(records) / summary_s, s.status);
    std::printf("  peak memory: %ld kB over 10,000 records, %ld kB over %ld (goal: flat)\n",
                s10.max_rss_kb, s.max_rss_kb, records);

    const std::string jq = program_on_path("jq");
    if (jq.empty()) {
        std::printf("  jq: not installed, no comparison (apt-get install jq)\n");
    } else {
        std::FILE *program = std::fopen((dir + "/counts.jq").c_str(), "w");
        if (program != nullptr) {
            std::fputs(jq_program, program);
            std::fclose(program);
        }
        const child_figures j =
            run({jq, "-n", "-c", "-f", dir + "/counts.jq", big}, dir + "/jq-out");
        std::printf("  jq, the yield and the failures by check: %.2f s, %ld kB, status %d\n",
                    j.wall_s, j.max_rss_kb, j.status);
        std::printf("  kesta --summary is %.1fx as fast as jq (goal: 4x or more)\n",
                    j.wall_s / summary_s);
    }
    fs::remove(small);

    const fs::path page = dir + "/page.html";
    const child_figures r = run({kesta, "--summary", big, "--report", page.string()}, dir + "/out");
    std::printf("  kesta --summary --report, %ld records: %.2f s, page %.0f kB, status %d\n",
                records, r.wall_s, static_cast<double>(fs::file_size(page)) / 1e3, r.status);
    const fs::path unit_page = dir + "/unit.html";
    const child_figures u =
        run({kesta, "--summary", big, "--serial", "SN-0000042", "--report", unit_page.string()},
            dir + "/out");
    std::printf("  kesta --summary --serial SN-0000042 --report, %ld records: %.2f s, page %.0f "
                "kB, peak memory %ld kB, status %d\n",
                records, u.wall_s, static_cast<double>(fs::file_size(unit_page)) / 1e3,
                u.max_rss_kb, u.status);
    fs::remove(big);

    generate_log(new_units, records, 0);
    const child_figures n = run({kesta, "--summary", new_units}, dir + "/out");
    std::printf("  %ld records of new units (about %ld units): %.2f s, peak memory %ld kB "
                "(grows with the units, as the README says)\n",
                records, records * 5 / 6, n.wall_s, n.max_rss_kb);
    fs::remove(new_units);

    const std::string chromium = "/usr/bin/chromium";
    if (access(chromium.c_str(), X_OK) != 0) {
        std::printf("  chromium: not installed, no render time\n");
    } else {
        std::vector<double> render;
        for (const std::string &target : {std::string("about:blank"), "file://" + page.string()}) {
            std::vector<std::string> args = chromium_args(chromium, dir + "/profile");
            args.insert(args.end(),
                        {"--window-size=1000,3000", "--screenshot=" + dir + "/shot.png", target});
            std::vector<double> t;
            for (int i = 0; i < 3; ++i)
                t.push_back(run(args, dir + "/chromium-out").wall_s);
            render.push_back(median_of(t));
        }
        std::printf("  headless Chromium, screenshot of the page: %.2f s, of a blank page %.2f s: "
                    "the page renders in %.2f s (goal: under 2 s)\n",
                    render[1], render[0], render[1] - render[0]);
    }
    fs::remove_all(dir);
    return 0;
}
