// kesta --summary --db benchmark, figures only (it never fails on a slow
// machine), on a throwaway PostgreSQL cluster on loopback:
//   - 1,000,000 records of twenty stations over a year, in a log and in
//     kesta_pass: --summary --db against --summary of the log (goal: within
//     2 times), and whether the two JSON summaries are the same;
//   - one station's day out of the year (--station, --since, --until): its
//     time, and the rows the server read for it (its statistics' tuples
//     fetched and scanned) against the rows of that day.
//
//   kesta_db_summary_bench KESTA [RECORDS]
#include "pg_cluster.h"
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr int stations = 20;
constexpr long long year_start_ms = 1767225600000LL; // 2026-01-01T00:00:00Z

std::string utc(long long ms)
{
    const long long days = ms / 86400000;
    const long long in_day = ms % 86400000;
    // Days since 1970-01-01 to a date (Howard Hinnant's civil_from_days).
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, m, d,
                  in_day / 3600000, in_day / 60000 % 60, in_day / 1000 % 60, in_day % 1000);
    return text;
}

// Records as a line leaves them, spread evenly over the year: one pass in
// six failing a check, a port now and then that does not open, nineteen
// checks each.
void generate_log(const std::string &path, long count)
{
    std::mt19937 rng(34);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return;
    const long long step_ms = 365LL * 86400000 / count;
    for (long i = 0; i < count; ++i) {
        const long long t = year_start_ms + i * step_ms;
        const int duration = 2880 + static_cast<int>(rng() % 240);
        const bool opened = rng() % 50 != 0;
        const int bad = opened && rng() % 6 == 0 ? static_cast<int>(rng() % 19) : -1;
        std::string checks = "[";
        for (int c = 0; opened && c < 19; ++c)
            checks += std::string(c ? "," : "") + "{\"name\":\"check " + std::to_string(c) +
                      "\",\"result\":\"" + (c == bad ? "fail" : "pass") +
                      "\",\"expected\":170,\"got\":" + (c == bad ? "0" : "170") + "}";
        checks += "]";
        const std::string failures =
            bad >= 0 ? "[\"check " + std::to_string(bad) + " failed\"]" : std::string("[]");
        const int station = static_cast<int>(i % stations);
        std::fprintf(
            out,
            "{\"format\":\"kesta-pass/1\",\"kesta\":\"1.0.0\",\"id\":\"019b52ce-247b-7000-8000-"
            "%012ld\",\"host\":\"line-%d\",\"run\":\"r%d\",\"pass\":%ld,\"socket\":%d,"
            "\"port\":\"/dev/ttyUSB0\",\"device\":\"/dev/ttyUSB0\",\"started\":\"%s\","
            "\"ended\":\"%s\",\"opened\":%s,\"error\":%s,\"module_id\":123,"
            "\"software_version\":12,\"directions\":{\"B\":true,\"C\":true},"
            "\"patterns\":[{\"value\":170,\"written\":{\"B\":true,\"C\":true},"
            "\"read\":{\"B\":170,\"C\":170}}],\"analogue\":{\"A0\":%d},"
            "\"led\":{\"on\":true,\"off\":true},\"answer\":null,\"failures\":%s,"
            "\"verdict\":\"%s\",\"serial\":\"SN-%07ld\",\"operator\":\"Ana\","
            "\"station\":\"st-%d\",\"a0_limits\":{\"low\":480,\"high\":540},"
            "\"duration_ms\":%d,\"checks\":%s}\n",
            i, station % 2, station, i / stations + 1, 1 + static_cast<int>(i / stations % 2),
            utc(t).c_str(), utc(t + duration).c_str(), opened ? "true" : "false",
            opened ? "null" : "\"No such file or directory\"",
            opened ? 480 + static_cast<int>(rng() % 60) : -1, failures.c_str(),
            !opened    ? "not opened"
            : bad >= 0 ? "fail"
                       : "pass",
            i / 3, station, duration, checks.c_str());
    }
    std::fclose(out);
}

// The log into kesta_pass by the server itself: each line as JSON, its
// columns taken out as kesta's forwarding makes them.
int load(const pg_cluster &pg, const std::string &log, std::string *out)
{
    const char *const steps[] = {
        "CREATE UNLOGGED TABLE lines (line text)",
        nullptr, // the \copy
        "INSERT INTO kesta_pass (id, run, pass, socket, batch, host, station, operator, serial, "
        "port, started, ended, duration_ms, module_id, software_version, a0, a0_low, a0_high, "
        "verdict, record) SELECT (j->>'id')::uuid, j->>'run', (j->>'pass')::int, "
        "(j->>'socket')::int, j->>'batch', j->>'host', j->>'station', j->>'operator', "
        "j->>'serial', j->>'port', (j->>'started')::timestamptz, (j->>'ended')::timestamptz, "
        "(j->>'duration_ms')::bigint, (j->>'module_id')::int, (j->>'software_version')::int, "
        "(j->'analogue'->>'A0')::int, (j->'a0_limits'->>'low')::int, "
        "(j->'a0_limits'->>'high')::int, j->>'verdict', line "
        "FROM (SELECT line, line::json AS j FROM lines) AS l",
        "DROP TABLE lines",
        "VACUUM ANALYZE kesta_pass",
    };
    for (const char *step : steps) {
        const std::string sql = step != nullptr
                                    ? std::string(step)
                                    : "\\copy lines FROM '" + log +
                                          "' WITH (FORMAT csv, QUOTE E'\\x01', DELIMITER E'\\x02')";
        if (pg_sql(pg, sql, out, std::chrono::seconds(3600)) != 0)
            return -1;
    }
    return 0;
}

struct timed_run {
    double seconds = 0;
    int status = -1;
    std::string out;
};

// A child timed; the first line of what a failed one said, shown.
timed_run timed(const std::vector<std::string> &args)
{
    child_options o;
    o.args = args;
    const auto start = steady::now();
    const child_run r = run_child(o, "", std::chrono::seconds(3600));
    if (r.status != 0)
        std::printf("  (%s: %s)\n", args[1].c_str(), r.err.substr(0, r.err.find('\n')).c_str());
    return {std::chrono::duration<double>(steady::now() - start).count(), r.status, r.out};
}

long long number(const pg_cluster &pg, const std::string &sql)
{
    std::string out;
    if (pg_sql(pg, sql, &out) != 0)
        return -1;
    return std::strtoll(out.c_str(), nullptr, 10);
}

// The tuples the server has fetched by index and read by scans from
// kesta_pass, as its statistics have them once a session has ended.
long long rows_read(const pg_cluster &pg)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return number(pg, "SELECT coalesce(idx_tup_fetch, 0) + coalesce(seq_tup_read, 0) FROM "
                      "pg_stat_user_tables WHERE relname = 'kesta_pass'");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kesta_db_summary_bench KESTA [RECORDS]\n");
        return 2;
    }
    const std::string kesta = argv[1];
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000;
    std::printf("summary from the database benchmark\n");
    const std::string missing = pg_tools_missing();
    if (!missing.empty()) {
        std::printf("  skipped: no %s\n", missing.c_str());
        return 0;
    }
    const fs::path dir = make_temp_dir("/tmp/kesta-db-summary-bench");
    pg_cluster pg;
    if (pg_create(&pg, dir) != 0) {
        std::printf("  skipped: the PostgreSQL cluster did not start\n");
        return 0;
    }
    const std::string conn = pg_connection(pg);
    const std::string log = (dir / "year.jsonl").string();
    std::string out;
    generate_log(log, count);
    if (timed({kesta, "--db", conn, "--db-init"}).status != 0 || load(pg, log, &out) != 0) {
        std::printf("  skipped: the records did not load: %s\n", out.c_str());
        pg_remove(&pg);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 0;
    }
    std::printf("  %ld records, %.0f MB of log, %lld rows in kesta_pass\n", count,
                static_cast<double>(fs::file_size(log)) / 1e6,
                number(pg, "SELECT count(*) FROM kesta_pass"));

    std::vector<double> from_log;
    std::vector<double> from_db;
    timed_run file;
    timed_run db;
    for (int i = 0; i < 3; ++i) {
        file = timed({kesta, "--summary", log, "--format", "json"});
        from_log.push_back(file.seconds);
        db = timed({kesta, "--summary", "--db", conn, "--format", "json"});
        from_db.push_back(db.seconds);
    }
    std::sort(from_log.begin(), from_log.end());
    std::sort(from_db.begin(), from_db.end());
    std::printf("  --summary of the log: %.2f s; --summary --db: %.2f s (medians of 3, status "
                "%d and %d): %.2f times (goal: within 2); the same JSON: %s\n",
                from_log[1], from_db[1], file.status, db.status, from_db[1] / from_log[1],
                file.out == db.out && !db.out.empty() ? "yes" : "no");

    // One station's day in June.
    const std::vector<std::string> day = {"--station",  "st-7",    "--since",
                                          "2026-06-10", "--until", "2026-06-10"};
    std::vector<std::string> args = {kesta, "--summary", "--db", conn, "--format", "json"};
    args.insert(args.end(), day.begin(), day.end());
    const long long before = rows_read(pg);
    const timed_run one_day = timed(args);
    const long long read = rows_read(pg) - before;
    const long long rows =
        number(pg, "SELECT count(*) FROM kesta_pass WHERE station = 'st-7' AND started >= "
                   "'2026-06-10T00:00:00Z' AND started < '2026-06-11T00:00:00Z'");
    std::vector<std::string> file_args = {kesta, "--summary", log, "--format", "json"};
    file_args.insert(file_args.end(), day.begin(), day.end());
    const timed_run one_day_log = timed(file_args);
    std::printf("  one station's day (%lld of %ld rows): --summary --db %.3f s, status %d, the "
                "server read %lld rows; --summary of the log %.2f s; the same JSON: %s\n",
                rows, count, one_day.seconds, one_day.status, read, one_day_log.seconds,
                one_day.out == one_day_log.out && !one_day.out.empty() ? "yes" : "no");
    pg_remove(&pg);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
