// kesta --summary --db against --summary of the same log, figure for figure,
// through a throwaway PostgreSQL cluster and SQLite's ODBC driver: the log
// forwarded by kesta itself, then summarised both ways with the same
// options. Rows that are no records stand where the filters leave them out,
// so a filter that is not in the query shows.
#include "pg_cluster.h"
#include "processes.h"
#include "record.h"
#include "record_samples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char *const kesta_path = KESTA_PATH;

// 5,001 records of three stations (two with two sockets, one of a single
// port and a name not in ASCII) on two hosts, over three days: repeated
// units, failures, ports that did not open, socket pairs that started in
// the same millisecond (the first page of 5,000 rows ends inside one), and
// one record far longer than the others, the first of the second page.
std::string line_log()
{
    std::string log;
    // 490,000 hours after the epoch is 2025-11-24T16:00 UTC. With 70 seconds between passes the
    // last one, i = 3000, starts 210,000 seconds later, at 2025-11-27T02:20, and the date filters
    // of the first test are set around and inside that span.
    const auto day0 = std::chrono::system_clock::time_point(std::chrono::hours(490000));
    static const char *const stations[] = {"st-1", "st-2", "Stación-3"};
    for (int i = 0; i < 3001; ++i) {
        const int station = i % 3;
        const int sockets = station == 2 ? 1 : 2;
        // Leaving out socket 1 of the first pass makes the count 2001 + 2000 + 1000 = 5001. With
        // it there would be 5002, the pair of i = 3000 would be rows 5001 and 5002, and the page
        // border would no longer fall between two records of one start.
        for (int socket = i == 0 ? 2 : 1; socket <= sockets; ++socket) {
            run_facts run;
            run.version = "1.0.0";
            run.host = station == 0 ? "line-a" : "line-b";
            run.run_id = "run-" + std::to_string(station);
            run.station = stations[station];
            run.operator_name = i % 5 == 0 ? "" : (i % 2 ? "ana" : "bo");
            run.a0_limited = true;
            run.a0_low = 480;
            run.a0_high = 540;
            // The station of one port records socket 0, though its port name still takes the
            // loop's 1.
            run.socket = sockets == 1 ? 0 : socket;
            run.port = run.device = "/dev/ttyUSB" + std::to_string(socket);
            pass_facts p;
            p.started = day0 + std::chrono::seconds(70 * i);
            p.ended = p.started + std::chrono::milliseconds(2900 + i % 200);
            p.opened = i % 41 != 7;
            p.error = p.opened ? "" : "Device or resource busy";
            // Four passes in a row share a unit on each socket: i = 36 to 39 give 36 / 4 * 2 + 2,
            // SN-20, on socket 2. As i = 38 belongs to the station without a socket 2, SN-20 has
            // three records.
            p.serial = "SN-" + std::to_string(i / 4 * 2 + socket);
            if (p.opened) {
                p.module_id = 123;
                p.software_version = i % 97 == 0 ? 11 : 12;
                p.directions = {true, true};
                for (const int value : {170, 49, 85}) {
                    pattern_facts pattern{value, {true, true}, {value, value}};
                    // The failure text further down uses the same condition, so a record's
                    // patterns and failures agree. For i = 27, 27 % 13 is 1: socket 1 reads 0 for
                    // 49 and socket 2 reads it right.
                    if (i % 13 == socket && value == 49)
                        pattern.read[0] = 0;
                    p.patterns.push_back(pattern);
                }
                // The values run from 470 to 544 against limits of 480 and 540, so 14 of the 75
                // lie outside, ten below and four above.
                p.analogue = 470 + i % 75;
                p.led_on = p.led_off = true;
                p.answered = true;
                p.answer = 'y';
                if (i % 13 == socket)
                    p.failures.push_back("Error reading PORTB = 0. Should be 49");
            }
            if (i == 3000 && socket == 2) // the first row of the second page
                p.error += " " + std::string(20000, 'x');
            // The checks are worked out from the facts in p, so this has to come after they are
            // all set.
            p.checks = checks_of(run, p);
            p.asked = false;
            char id[40];
            // The last group differs for each record and grows in the order of the log: i = 0
            // gives 2, i = 1 gives 3 and 4, i = 2 gives 5. The text is 36 characters, which fits
            // id with its end.
            std::snprintf(id, sizeof id, "019b52ce-247b-7000-8000-%012d", i * 2 + socket);
            p.id = id;
            log += record_line(run, i + 1, p);
        }
    }
    return log;
}

struct backend {
    const char *name;
    bool postgresql;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside backend;
// without it a failed case would show the bytes of the struct.
void PrintTo(const backend &b, std::ostream *os)
{
    *os << b.name;
}

class summary_db : public ::testing::TestWithParam<backend> {
protected:
    // A skip or a failed assertion in here returns at once; GoogleTest then leaves out the test's
    // body but still runs TearDown.
    void SetUp() override
    {
        dir = make_temp_dir("/tmp/kesta-db-summary");
        if (GetParam().postgresql) {
            const std::string missing = pg_tools_missing();
            if (!missing.empty())
                GTEST_SKIP() << "skipped: no " << missing;
            ASSERT_EQ(pg_create(&pg, dir), 0);
            conn = pg_connection(pg);
        } else {
            sqlite = program_on_path("sqlite3");
            const std::string odbcinst = program_on_path("odbcinst");
            child_options o;
            // With no odbcinst, /bin/false prints nothing, so the search for the driver's name
            // fails and the test is skipped like any other without the driver.
            o.args = {odbcinst.empty() ? "/bin/false" : odbcinst, "-q", "-d"};
            if (sqlite.empty() || run_child(o, "", 10s).out.find("[SQLite3]") == std::string::npos)
                GTEST_SKIP() << "skipped: no sqlite3 or no SQLite3 ODBC driver (libsqliteodbc)";
            // sql() opens the same path with the sqlite3 program, so the two have to stay alike.
            conn = "Driver={SQLite3};Database=" + (fs::path(dir) / "kesta.db").string();
        }
        log = (fs::path(dir) / "passes.jsonl").string();
    }

    void TearDown() override
    {
        // Reached after a skip and in the SQLite runs too, where pg_create was never called on pg.
        pg_remove(&pg);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    child_run kesta(const std::vector<std::string> &args)
    {
        child_options o;
        o.args = {kesta_path};
        o.args.insert(o.args.end(), args.begin(), args.end());
        return run_child(o, "", 180s);
    }

    // A failed assertion returns from this helper alone: the test is marked as failed but goes on
    // after the call.
    void sql(const std::string &query)
    {
        std::string out;
        if (GetParam().postgresql) {
            ASSERT_EQ(pg_sql(pg, query, &out), 0) << out;
            return;
        }
        child_options o;
        o.args = {sqlite, (fs::path(dir) / "kesta.db").string(), query};
        const child_run r = run_child(o, "", 30s);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The log in the database, by kesta's own forwarding.
    void forward_the_log()
    {
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before kesta reads it.
        std::ofstream(log, std::ios::binary) << line_log();
        ASSERT_EQ(kesta({"--db", conn, "--db-init"}).status, 0);
        const child_run r = kesta({"--forward", log, "--db", conn});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.err.find("kesta: 5001 records forwarded"), std::string::npos) << r.err;
    }

    std::string dir;
    pg_cluster pg;
    std::string sqlite;
    std::string conn;
    std::string log;
};

TEST_P(summary_db, gives_the_figures_of_the_log_in_every_form_and_filter)
{
    // The assertions in the helper return only from the helper, so the test asks for a fatal
    // failure itself; otherwise it would go on to compare against a database that was not filled.
    forward_the_log();
    if (HasFatalFailure())
        return;
    // Rows that are no records, where each filter below leaves them out:
    // read, they would be named and the status 2.
    sql("INSERT INTO kesta_pass (id, run, pass, host, station, port, started, ended, module_id, "
        "software_version, a0, verdict, record) VALUES "
        "('019b52ce-247b-7000-9000-000000000001', 'x', 1, 'elsewhere', 'st-9', 'p', "
        "'2020-01-01T00:00:00.000Z', '2020-01-01T00:00:01.000Z', 1, 1, 1, 'pass', 'not json'), "
        "('019b52ce-247b-7000-9000-000000000002', 'x', 1, 'elsewhere', 'st-9', 'p', "
        "'2030-01-01T00:00:00.000Z', '2030-01-01T00:00:01.000Z', 1, 1, 1, 'pass', 'not json')");
    // The added rows set neither serial nor operator, no filter names their host or station, and
    // their years lie on either side of the dates. No record has both SN-20 and SN-1201, so a
    // repeated option has to match either value. In the last filter +02:00 puts the end at 10:00
    // UTC; a query that dropped the offset would take in two more hours of passes.
    const std::vector<std::vector<std::string>> filters = {
        {"--station", "st-2"},
        {"--station", "st-1", "--station", "Stación-3"},
        {"--since", "2025-11-24", "--until", "2029-12-31"}, // every record: two pages
        {"--since", "2025-11-25T06:00", "--until", "2025-11-25"},
        {"--serial", "SN-20", "--serial", "SN-1201"},
        {"--host", "line-a"},
        {"--operator", "ana", "--until", "2025-11-26T12:00+02:00"},
    };
    const std::vector<std::vector<std::string>> forms = {
        {"--format", "json"}, {"--format", "csv"}, {}, {"--export", "passes"}};
    for (const auto &filter : filters)
        for (const auto &form : forms) {
            std::vector<std::string> args = {"--summary"};
            args.insert(args.end(), filter.begin(), filter.end());
            args.insert(args.end(), form.begin(), form.end());
            // Copied before the log's path is added, so the two command lines differ only in where
            // the records come from.
            std::vector<std::string> from_db = args;
            args.push_back(log);
            from_db.insert(from_db.end(), {"--db", conn});
            const child_run file = kesta(args);
            const child_run db = kesta(from_db);
            std::string shown;
            for (const std::string &a : from_db)
                shown += " " + a;
            EXPECT_EQ(file.status, 0) << file.err;
            EXPECT_EQ(db.status, 0) << shown << "\n" << db.err;
            EXPECT_EQ(db.err, file.err) << shown;
            EXPECT_EQ(db.out, file.out) << shown;
            // Two empty outputs would be equal as well, so the size shows there was something to
            // compare.
            EXPECT_GT(db.out.size(), 400u) << shown;
        }
    // Unfiltered, the rows that are no records are read, and named.
    const child_run all = kesta({"--summary", "--db", conn, "--format", "json"});
    EXPECT_EQ(all.status, 2);
    EXPECT_EQ(all.err.rfind("the database ", 0), 0u) << all.err;
    // The 2020 row stands before the forwarded records and the 2030 row after them, which makes
    // them numbers 1 and 1 + 5001 + 1 = 5003.
    EXPECT_NE(all.err.find(":1: "), std::string::npos) << all.err;
    EXPECT_NE(all.err.find(":5003: "), std::string::npos) << all.err;

    // The page says it was made of the database.
    const std::string page = (fs::path(dir) / "page.html").string();
    const child_run paged =
        kesta({"--summary", "--db", conn, "--station", "st-1", "--report", page});
    EXPECT_EQ(paged.status, 0) << paged.err;
    EXPECT_NE(read_file(page).find("the database "), std::string::npos);
}

TEST_P(summary_db, a_database_that_cannot_be_read_is_exit_1_with_the_reason)
{
    // No table yet.
    const child_run no_table = kesta({"--summary", "--db", conn});
    EXPECT_EQ(no_table.status, 1);
    EXPECT_NE(no_table.err.find("kesta: cannot read the database "), std::string::npos)
        << no_table.err;
    EXPECT_NE(no_table.err.find("kesta_pass"), std::string::npos) << no_table.err;
    EXPECT_EQ(no_table.out, "");
    if (!GetParam().postgresql)
        return;
    // The table is made first, so that its absence cannot be the reason for the two failures that
    // follow.
    ASSERT_EQ(kesta({"--db", conn, "--db-init"}).status, 0);
    const child_run refused = kesta({"--summary", "--db", pg_connection(pg, "not-the-password")});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("kesta: cannot read the database "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("not-the-password"), std::string::npos) << refused.err;
    // A fast stop ends open sessions instead of waiting for them. TearDown later calls pg_remove
    // on the cluster stopped here.
    ASSERT_EQ(pg_stop(&pg, "fast"), 0);
    const child_run down = kesta({"--summary", "--db", conn});
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("kesta: cannot read the database "), std::string::npos) << down.err;
    EXPECT_EQ(down.err.find(pg_password), std::string::npos) << down.err;
}

// The backend's name becomes the end of the test's name, where GoogleTest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(db, summary_db,
                         ::testing::Values(backend{"sqlite", false}, backend{"postgresql", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
