// Database benchmark, figures only (it never fails on a slow machine), on a
// throwaway PostgreSQL cluster on loopback:
//   - kesta runs of five passes with --log --db against --log alone, runs
//     interleaved: forwarding runs beside the passes, so the two should
//     differ by noise and the login before the first pass;
//   - kesta --forward of 100,000 records (19 checks each) into an empty
//     database, against psql's \copy of the same rows into the same tables;
//   - the same into SQLite through its ODBC driver, against sqlite3's
//     .import of the same rows (each anchor measured in the same run,
//     skipped with a word when it is not installed);
//   - kesta --forward's peak memory (/usr/bin/time -v) for 1,000 records
//     with and without one 200 KB line among them.
//
//   kesta_db_bench KESTA KESTA_SIM
#include "db_row.h"
#include "pg_cluster.h"
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// Takes its copy by value, so sorting leaves the caller's runs in order. An even count gives the
// upper of the two middle values: four values take index 2, the third smallest. An empty vector
// gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Wall time of one child from its start to its exit, process start-up included. The child's output
// is held and shown only when it fails; a failure doesn't stop the benchmark, it only reaches the
// caller through status, which the next call overwrites.
double timed(const std::vector<std::string> &args, int *status)
{
    child_options o;
    o.args = args;
    const auto start = steady::now();
    const child_run r = run_child(o, "", std::chrono::seconds(3600));
    *status = r.status;
    if (r.status != 0)
        std::fprintf(stderr, "%s%s", r.out.c_str(), r.err.c_str());
    return std::chrono::duration<double>(steady::now() - start).count();
}

// One CSV field. An absent value becomes nothing at all and a present one is quoted, even when
// empty, because PostgreSQL's CSV reads a bare empty field as NULL and a quoted one as an empty
// string. Inner quotes are doubled: a"b becomes "a""b".
std::string csv(const std::optional<std::string> &v)
{
    if (!v)
        return "";
    std::string out = "\"";
    for (const char c : *v)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Keeps an absent number absent, so that csv leaves its field bare and it loads as NULL, not as 0.
std::optional<std::string> num(std::optional<long long> n)
{
    return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

// The rows kesta would send, as psql's \copy takes them.
void write_csv(const std::string &log, const std::string &passes, const std::string &checks)
{
    std::ifstream in(log);
    std::ofstream p(passes);
    std::ofstream c(checks);
    for (std::string line; std::getline(in, line);) {
        // A fresh row for each line, so no field or check of the previous record can carry over.
        pass_row r;
        std::string why;
        if (row_of(line, &r, &why) != 0)
            continue;
        // Neither \copy nor .import is given a column list, so these values must stand in the
        // order of kesta_pass's columns. A column added to or moved in that table must be changed
        // here too.
        const std::optional<std::string> cols[] = {
            r.id,      r.run,         num(r.pass),        num(r.socket),    r.batch,
            r.host,    r.station,     r.operator_name,    r.serial,         r.port,
            r.started, r.ended,       num(r.duration_ms), num(r.module_id), num(r.software_version),
            num(r.a0), num(r.a0_low), num(r.a0_high),     r.verdict,        r.record};
        // An empty row marks the first column, which gets no comma. This relies on the id being
        // present: csv gives at least two quote characters for it, while an absent first value
        // would lose its comma and shift the columns after it.
        std::string row;
        for (const auto &col : cols)
            row += (row.empty() ? "" : ",") + csv(col);
        p << row << "\n";
        // Each check repeats its pass's id, so one record gives one line in the passes file and as
        // many lines in the checks file as it has checks.
        for (const check_row &k : r.checks)
            c << csv(r.id) << "," << k.order << "," << csv(k.name) << "," << csv(k.result) << ","
              << csv(k.expected) << "," << csv(k.got) << "," << csv(num(k.ms)) << "\n";
    }
}

// Each record's ended - started, in seconds: the pass alone, without the
// run's start and end.
std::vector<double> pass_seconds(const std::string &log)
{
    std::vector<double> seconds;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        pass_row r;
        std::string why;
        if (row_of(line, &r, &why) != 0)
            continue;
        // "2026-12-22T18:30:01.123Z": the same day, so the clock's seconds do.
        auto clock = [](const std::string &t) {
            // Fixed positions in the time stamp: hours at 11, minutes at 14, seconds with their
            // milliseconds at 17. 18:30:01.123 gives 64800 + 1800 + 1.123 = 66601.123.
            return std::stod(t.substr(11, 2)) * 3600 + std::stod(t.substr(14, 2)) * 60 +
                   std::stod(t.substr(17, 6));
        };
        double s = clock(r.ended) - clock(r.started);
        // A pass that runs over midnight comes out negative: 23:59:59 to 00:00:02 is 2 - 86399 =
        // -86397, and a day added makes it 3 s. This holds for passes shorter than a day.
        if (s < 0)
            s += 86400;
        seconds.push_back(s);
    }
    return seconds;
}

// Wants both halves of the comparison: the sqlite3 program for the anchor and an ODBC driver for
// kesta. odbcinst lists each installed driver's name in brackets, and the name looked for is the
// one sqlite_figures puts in its connection strings.
bool have_sqlite_driver()
{
    const std::string odbcinst = program_on_path("odbcinst");
    if (odbcinst.empty() || program_on_path("sqlite3").empty())
        return false;
    child_options o;
    o.args = {odbcinst, "-q", "-d"};
    return run_child(o, "", std::chrono::seconds(10)).out.find("[SQLite3]") != std::string::npos;
}

double sqlite_import(const std::string &file, const std::string &passes_csv,
                     const std::string &checks_csv)
{
    child_options o;
    // sqlite3 runs these arguments as commands in turn, so the CSV mode must be set before the
    // imports. The tables must exist already: .import into a missing table would take the first
    // row as column names.
    o.args = {program_on_path("sqlite3"), file, ".mode csv",
              ".import " + passes_csv + " kesta_pass", ".import " + checks_csv + " kesta_check"};
    const auto start = steady::now();
    const child_run r = run_child(o, "", std::chrono::seconds(3600));
    if (r.status != 0)
        std::fprintf(stderr, "%s", r.err.c_str());
    return std::chrono::duration<double>(steady::now() - start).count();
}

void sqlite_figures(const std::string &kesta, const fs::path &dir, const std::string &big,
                    const std::string &passes_csv, const std::string &checks_csv)
{
    if (!have_sqlite_driver()) {
        std::printf("  SQLite: skipped: no sqlite3 or no SQLite3 ODBC driver (libsqliteodbc)\n");
        return;
    }
    const std::string file = (dir / "kesta.db").string();
    const std::string anchor = (dir / "anchor.db").string();
    int status = 0;
    // Both databases get their tables from kesta itself, so the two loads fill the same schema,
    // each from empty and outside the timed part.
    for (const std::string &f : {file, anchor})
        timed({kesta, "--db", "Driver={SQLite3};Database=" + f, "--db-init"}, &status);
    const double forward_s =
        timed({kesta, "--forward", big, "--db", "Driver={SQLite3};Database=" + file}, &status);
    std::printf("  kesta --forward into SQLite, 100,000 records: %.2f s, status %d\n", forward_s,
                status);
    const double import_s = sqlite_import(anchor, passes_csv, checks_csv);
    std::printf("  sqlite3 .import of the same rows: %.2f s\n", import_s);
    std::printf("  kesta --forward takes %.2f times .import's time (goal: within 1.3)\n",
                forward_s / import_s);
}

// "Maximum resident set size (kbytes): N" of /usr/bin/time -v; -1 without it.
long long peak_kb(const std::vector<std::string> &args)
{
    child_options o;
    // time runs the command as its own child and writes its report to standard error, after
    // whatever the command wrote there; hence the search in r.err.
    o.args = {"/usr/bin/time", "-v"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    const child_run r = run_child(o, "", std::chrono::seconds(600));
    const std::string key = "Maximum resident set size (kbytes): ";
    const std::size_t at = r.err.find(key);
    return at == std::string::npos ? -1
                                   : std::strtoll(r.err.c_str() + at + key.size(), nullptr, 10);
}

void peak_memory(const std::string &kesta, const fs::path &dir, const std::string &big,
                 const std::string &conn)
{
    if (!fs::exists("/usr/bin/time")) {
        std::printf("  peak memory: skipped: no /usr/bin/time\n");
        return;
    }
    std::ifstream in(big);
    std::vector<std::string> lines;
    // The size is tested first, so reading stops at 1,000 lines without taking another; a shorter
    // file gives what it has.
    for (std::string line; lines.size() < 1000 && std::getline(in, line);)
        lines.push_back(line);
    const std::string plain = (dir / "thousand.jsonl").string();
    const std::string long_line = (dir / "long.jsonl").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before kesta reads it.
    std::ofstream(plain) << [&] {
        std::string all;
        for (const std::string &l : lines)
            all += l + "\n";
        return all;
    }();
    {
        std::ofstream out(long_line);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string l = lines[i];
            // Gives this file ids of its own, of the same length, since the tables already hold
            // rows under main's prefix. Each line must contain that prefix: replace throws when
            // find has no match.
            l.replace(l.find("019b52ce-247b-7000-8000-"), 24, "019b52ce-247b-7000-9000-");
            if (i == 500) {
                const std::size_t at = l.find("\"serial\":null");
                // The key with its colon is 9 characters, so at + 9 is where null begins, and its
                // 4 characters give way to the quoted long text. A line whose serial is not null
                // stays as it is.
                if (at != std::string::npos)
                    l.replace(at + 9, 4, "\"" + std::string(200000, 'x') + "\"");
            }
            out << l << "\n";
        }
    }
    const long long a = peak_kb({kesta, "--forward", plain, "--db", conn});
    const long long b = peak_kb({kesta, "--forward", long_line, "--db", conn});
    std::printf("  kesta --forward of 1,000 records, peak memory: %lld KB; with one 200 KB line "
                "among them: %lld KB\n",
                a, b);
}

} // namespace

// cppcheck-suppress constParameter ; main keeps its standard signature
int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kesta_db_bench KESTA KESTA_SIM\n");
        return 2;
    }
    const std::string kesta = argv[1];
    const std::string sim = argv[2];
    std::printf("database benchmark\n");
    const std::string missing = pg_tools_missing();
    if (!missing.empty()) {
        std::printf("  skipped: no %s\n", missing.c_str());
        return 0;
    }
    const fs::path dir = make_temp_dir("/tmp/kesta-db-bench");
    pg_cluster pg;
    if (pg_create(&pg, dir) != 0) {
        std::printf("  skipped: the PostgreSQL cluster did not start\n");
        return 0;
    }
    const std::string conn = pg_connection(pg);
    int status = 0;
    // The tables are made here, before the timed runs, so their creation is in none of the
    // figures.
    timed({kesta, "--db", conn, "--db-init"}, &status);

    std::string device;
    const pid_t sim_pid = start_sim({sim, "--quiet"}, -1, std::chrono::seconds(10), &device);
    const std::string log = (dir / "passes.jsonl").string();
    const std::string plain_log = (dir / "plain.jsonl").string();
    std::vector<double> plain;
    std::vector<double> with_db;
    constexpr int runs = 3;
    // Alternating the two kinds of run spreads any drift of the machine over both. Each kind has
    // its own log, which pass_seconds reads apart below.
    for (int i = 0; i < runs; ++i) {
        plain.push_back(timed({kesta, device, "--passes", "5", "--log", plain_log}, &status));
        with_db.push_back(
            timed({kesta, device, "--passes", "5", "--log", log, "--db", conn}, &status));
    }
    stop_child(sim_pid);
    const double a = median(plain);
    const double b = median(with_db);
    std::printf("  five passes, median of %d interleaved runs: %.3f s with --log, %.3f s with "
                "--log --db\n",
                runs, a, b);
    std::printf("  a run with --log --db takes %.4f of --log's time, its login before the "
                "first pass and its last round at the end included\n",
                b / a);
    const double pa = median(pass_seconds(plain_log));
    const double pb = median(pass_seconds(log));
    std::printf("  one pass (its record's ended - started), median of %d: %.4f s with --log, "
                "%.4f s with --log --db: %.4f (goal: at most 1.002)\n",
                5 * runs, pa, pb, pb / pa);

    // 100,000 records: one of kesta's own, again under fresh ids.
    std::string first;
    {
        std::ifstream in(log);
        std::getline(in, first);
    }
    const std::string big = (dir / "big.jsonl").string();
    {
        std::ofstream out(big);
        // The key with its opening quote is 6 characters, so at + 6 is the first of the id's 36.
        const std::size_t at = first.find("\"id\":\"");
        for (int i = 0; i < 100000; ++i) {
            char id[40];
            // 24 characters of prefix and 12 digits make the 36 of a UUID: i = 42 ends in
            // 000000000042. peak_memory searches for this same prefix, so the two must change
            // together.
            std::snprintf(id, sizeof id, "019b52ce-247b-7000-8000-%012d", i);
            std::string line = first;
            line.replace(at + 6, 36, id);
            out << line << "\n";
        }
    }
    std::string out;
    // Clears the rows left by the timed passes. Naming both tables in one statement lets
    // PostgreSQL truncate them even if one refers to the other.
    pg_sql(pg, "TRUNCATE kesta_check, kesta_pass", &out);
    const double forward_s = timed({kesta, "--forward", big, "--db", conn}, &status);
    // Counts what arrived: with 19 checks a record, a full load shows 1,900,000.
    pg_sql(pg, "SELECT count(*) FROM kesta_check", &out);
    std::printf("  kesta --forward, 100,000 records (%s check rows): %.2f s, %.0f records/s, "
                "status %d\n",
                out.substr(0, out.find('\n')).c_str(), forward_s, 100000 / forward_s, status);

    const std::string passes_csv = (dir / "pass.csv").string();
    const std::string checks_csv = (dir / "check.csv").string();
    write_csv(big, passes_csv, checks_csv);
    // The CSV files carry the same ids as the rows just forwarded, so the tables are emptied
    // again. Writing the files comes before the clock starts and is not part of \copy's time.
    pg_sql(pg, "TRUNCATE kesta_check, kesta_pass", &out);
    const auto copy_start = steady::now();
    // Passes go in before the checks that carry their ids. The time covers both psql calls.
    pg_sql(pg, "\\copy kesta_pass FROM '" + passes_csv + "' CSV", &out);
    pg_sql(pg, "\\copy kesta_check FROM '" + checks_csv + "' CSV", &out);
    const double copy_s = std::chrono::duration<double>(steady::now() - copy_start).count();
    pg_sql(pg, "SELECT count(*) FROM kesta_pass", &out);
    std::printf("  psql \\copy of the same rows: %.2f s (%s passes)\n", copy_s,
                out.substr(0, out.find('\n')).c_str());
    std::printf("  kesta --forward takes %.2f times \\copy's time (goal: within 1.3)\n",
                forward_s / copy_s);
    sqlite_figures(kesta, dir, big, passes_csv, checks_csv);
    // Uses conn, so it must run while the cluster is still up.
    peak_memory(kesta, dir, big, conn);
    // The cluster was created under dir, so it is removed before the directory is deleted.
    pg_remove(&pg);
    // With an error code remove_all does not throw, so a leftover file cannot turn a finished
    // benchmark into a failure.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
