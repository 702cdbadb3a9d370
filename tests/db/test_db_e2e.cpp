// kesta --log --db against a real PostgreSQL server (a throwaway cluster)
// and SQLite through their ODBC drivers, with kesta-sim as the module. One
// table of faults; after each, the database is checked against the log:
// every record in it exactly once, those held listed, no password anywhere.
#include "pg_cluster.h"
#include "pg_proxy.h"
#include "processes.h"
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const char *const kesta_path = KESTA_PATH;
const char *const sim_path = KESTA_SIM_PATH;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// A server of the tests' own that takes every connection and never says a
// word: a database behind a hung machine or a black-holing firewall.
struct silent_server {
    int fd = -1;
    int port = 0;
    std::atomic<bool> done{false};
    std::vector<int> taken;
    std::thread thread;

    int start()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0)
            return -1;
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!done) {
                const int c = accept(fd, nullptr, nullptr);
                if (c >= 0)
                    taken.push_back(c);
            }
        });
        return 0;
    }

    ~silent_server()
    {
        done = true;
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        for (const int c : taken)
            close(c);
        if (fd >= 0)
            close(fd);
    }
};

class db_e2e : public sim_fixture {
public:
    db_e2e() : sim_fixture("/tmp/kesta-db") {}

protected:
    void SetUp() override
    {
        sim_fixture::SetUp();
        const std::string missing = pg_tools_missing();
        if (!missing.empty())
            GTEST_SKIP() << "skipped: no " << missing;
        ASSERT_EQ(pg_create(&pg, dir), 0);
        log = (dir / "passes.jsonl").string();
        conn = pg_connection(pg);
    }

    void TearDown() override
    {
        for (const pid_t p : extra_sims)
            stop_child(p);
        pg_remove(&pg);
        sim_fixture::TearDown();
    }

public:
    using sim_fixture::dir;

    child_run kesta(const std::vector<std::string> &args, const std::string &input = "",
                    const std::vector<std::string> &env = {})
    {
        child_options o;
        o.args = {kesta_path};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = env;
        child_run r = run_child(o, input, 180s);
        said += r.out + r.err;
        return r;
    }

    std::string module()
    {
        if (device.empty())
            device = spawn_sim({sim_path});
        return device;
    }

    std::vector<std::string> pass_args(int passes, const std::string &connection)
    {
        return {module(), "--passes", std::to_string(passes), "--log", log, "--db", connection};
    }

    void init_schema()
    {
        const child_run r = kesta({"--db", conn, "--db-init"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    long long sql_count(const std::string &sql)
    {
        std::string out;
        if (pg_sql(pg, sql, &out) != 0)
            return -1;
        return std::atoll(out.c_str());
    }

    bool wait_until(const std::function<bool()> &ready, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ready())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    size_t log_records() { return lines_of(read_file(log)).size(); }

    // n records appended to path without the module: the first record of a
    // one-pass run under fresh ids (a backlog, a log of another day).
    void append_records(const std::string &path, int n)
    {
        if (template_record.empty()) {
            const std::string first = (dir / "template.jsonl").string();
            ASSERT_EQ(kesta({module(), "--passes", "1", "--log", first}).status, 0);
            template_record = lines_of(read_file(first)).front();
        }
        json record = json::parse(template_record);
        std::ofstream more(path, std::ios::app);
        for (int i = 0; i < n; ++i) {
            char id[40];
            std::snprintf(id, sizeof id, "019b52ce-247b-7000-8001-%012d", ++made);
            record["id"] = id;
            record["pass"] = made;
            more << record.dump() << "\n";
        }
    }

    // The ids of the records in files that the table does not hold.
    std::vector<std::string> not_in_table(const std::vector<std::string> &files)
    {
        std::string out;
        EXPECT_EQ(pg_sql(pg, "SELECT id FROM kesta_pass", &out), 0) << out;
        const std::vector<std::string> rows = lines_of(out);
        const std::set<std::string> in_table(rows.begin(), rows.end());
        std::vector<std::string> missing;
        for (const std::string &file : files)
            for (const std::string &line : lines_of(read_file(file))) {
                const json r = json::parse(line, nullptr, false);
                if (r.is_object() && r.contains("id") && in_table.count(r["id"]) == 0)
                    missing.push_back(file + ": " + r["id"].get<std::string>());
            }
        return missing;
    }

    // The cursor of log's one database, as kesta left it.
    fs::path cursor_of(const std::string &path)
    {
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".cursor" &&
                entry.path().filename().string().rfind(
                    fs::path(path).filename().string() + ".kesta-db-", 0) == 0)
                return entry.path();
        return {};
    }

    // Another session holding kesta_pass locked until unlock_table(): every
    // insert waits for it.
    pid_t lock_table()
    {
        child_options o;
        o.args = {program_on_path("psql"),
                  "-X",
                  "-q",
                  "-h",
                  "127.0.0.1",
                  "-p",
                  std::to_string(pg.port),
                  "-U",
                  "kesta",
                  "-d",
                  "kesta",
                  "-c",
                  "BEGIN; LOCK TABLE kesta_pass IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60)"};
        o.env = {std::string("PGPASSWORD=") + pg_password};
        const pid_t locker = start_child(o);
        EXPECT_TRUE(wait_until(
            [&] {
                return sql_count("SELECT count(*) FROM pg_locks WHERE mode = "
                                 "'AccessExclusiveLock' AND granted "
                                 "AND relation = 'kesta_pass'::regclass") == 1;
            },
            30s));
        return locker;
    }

    void unlock_table(pid_t locker)
    {
        std::string out;
        pg_sql(pg,
               "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE mode = "
               "'AccessExclusiveLock' AND relation = 'kesta_pass'::regclass",
               &out);
        wait_exit(locker, 30s);
    }

    // The database against the log: every record in it exactly once, or
    // held (and listed), with all its checks; nothing that is not in the log.
    void expect_database_is_the_log(std::size_t held_expected)
    {
        const child_run forward = kesta({"--forward", log, "--db", conn});
        EXPECT_EQ(forward.status, 0) << forward.err;
        EXPECT_EQ(forward.err.find("wait in the spool"), std::string::npos) << forward.err;

        std::set<std::string> in_log;
        std::map<std::string, std::size_t> checks_of;
        std::size_t no_records = 0; // lines without an id: held, never sent
        for (const std::string &line : lines_of(read_file(log))) {
            const json r = json::parse(line, nullptr, false);
            if (!r.is_object() || !r.contains("id")) {
                ++no_records;
                continue;
            }
            EXPECT_TRUE(in_log.insert(r["id"].get<std::string>()).second) << "id twice in the log";
            checks_of[r["id"]] = r["checks"].size();
        }
        std::string out;
        ASSERT_EQ(pg_sql(pg, "SELECT count(*) || ' ' || count(DISTINCT id) FROM kesta_pass", &out),
                  0)
            << out;
        std::size_t rows = 0;
        std::size_t distinct = 0;
        std::istringstream(out) >> rows >> distinct;
        EXPECT_EQ(rows, distinct) << "a record is in the table twice";
        EXPECT_EQ(rows + held_expected, in_log.size() + no_records);

        ASSERT_EQ(pg_sql(pg,
                         "SELECT p.id || ' ' || (SELECT count(*) FROM kesta_check c "
                         "WHERE c.pass_id = p.id) FROM kesta_pass p",
                         &out),
                  0);
        std::set<std::string> in_table;
        for (const std::string &line : lines_of(out)) {
            std::istringstream row(line);
            std::string id;
            std::size_t checks = 0;
            row >> id >> checks;
            EXPECT_TRUE(in_log.count(id) == 1) << id << " is not in the log";
            EXPECT_EQ(checks, checks_of[id]) << id;
            in_table.insert(id);
        }
        const child_run listed = kesta({"--forward", "--list-held", log});
        EXPECT_EQ(listed.status, 0) << listed.err;
        const std::vector<std::string> held = lines_of(listed.out);
        EXPECT_EQ(held.size(), held_expected) << listed.out;
        for (const std::string &id : in_log)
            if (in_table.count(id) == 0) {
                bool listed_held = false;
                for (const std::string &h : held)
                    listed_held = listed_held || h.find(id) != std::string::npos;
                EXPECT_TRUE(listed_held) << id << " is neither in the table nor held";
            }
        // The password is in no message, no record, no file beside the log.
        EXPECT_EQ(said.find(pg_password), std::string::npos) << said;
        // (The file a case gave kesta the connection string in aside.)
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename() != "connection") {
                EXPECT_EQ(read_file(entry.path()).find(pg_password), std::string::npos)
                    << entry.path();
            }
        }
    }

    pg_cluster pg;
    std::string log;
    std::string conn;
    std::string device;
    std::string said; // everything kesta printed, for the password's check
    std::vector<pid_t> extra_sims;
    std::string template_record;
    int made = 0;
};

// One fault, played end to end; the records it leaves held.
struct fault {
    const char *name;
    void (*play)(db_e2e &t);
    std::size_t held;
};

void server_down_at_start(db_e2e &t)
{
    t.init_schema();
    ASSERT_EQ(pg_stop(&t.pg, "fast"), 0);
    const child_run r = t.kesta(t.pass_args(2, t.conn));
    EXPECT_EQ(r.status, 0) << r.err; // the records are safe on disk
    EXPECT_NE(r.err.find("kesta: 2 records wait in the spool (the server did not answer: "),
              std::string::npos)
        << r.err;
    ASSERT_EQ(pg_start(&t.pg), 0);
}

void stopped_mid_run_and_started_again(db_e2e &t)
{
    t.init_schema();
    child_options o;
    o.args = {kesta_path};
    for (const std::string &a : t.pass_args(6, t.conn))
        o.args.push_back(a);
    const int err = open_write(t.dir / "kesta.err");
    o.err = err;
    const pid_t pid = start_child(o);
    close(err);
    ASSERT_TRUE(
        t.wait_until([&] { return t.sql_count("SELECT count(*) FROM kesta_pass") >= 1; }, 60s));
    ASSERT_EQ(pg_stop(&t.pg, "immediate"), 0);
    ASSERT_TRUE(t.wait_until([&] { return t.log_records() >= 3; }, 60s));
    ASSERT_EQ(pg_start(&t.pg), 0);
    EXPECT_EQ(wait_exit(pid, 120s), 0);
    const std::string said = read_file(t.dir / "kesta.err");
    // The passes after the restart carried the backlog with them.
    EXPECT_NE(said.find("kesta: 6 records forwarded to the database"), std::string::npos) << said;
}

void server_never_answers(db_e2e &t)
{
    t.init_schema();
    silent_server silent;
    ASSERT_EQ(silent.start(), 0);
    const std::string hung =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(silent.port) +
        ";Database=kesta;Uid=kesta;Pwd=" + pg_password;
    const child_run r = t.kesta(t.pass_args(2, hung));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kesta: 2 records wait in the spool (the server did not answer: "),
              std::string::npos)
        << r.err;
    // Two passes, the login's time-out before the first and at most two at
    // the end: the line went on without the server.
    EXPECT_LT(r.seconds, 40) << r.err;
}

// A connection string that cannot work is said before the first pass, with
// exit status 1: a refused login (psqlODBC says 08001 for it), a driver
// that is not there, a string that does not read.
void wrong_password(db_e2e &t)
{
    t.init_schema();
    const std::string unusable[] = {
        pg_connection(t.pg, "not-the-password"),
        "Driver={No Such Driver};Server=127.0.0.1;Pwd=not-the-password",
        "Driver={PostgreSQL Unicode};Pwd=not-the-password;junk",
    };
    for (const std::string &connection : unusable) {
        const child_run r = t.kesta(t.pass_args(2, connection));
        EXPECT_EQ(r.status, 1) << connection;
        EXPECT_NE(r.err.find("kesta: the database cannot be used: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not-the-password"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "said before the first pass";
        EXPECT_EQ(t.log_records(), 0u);
    }
}

// No tables: a run and a forward say so before the first pass, naming
// --db-init, and touch neither the port nor the log.
void missing_table(db_e2e &t)
{
    const std::vector<std::string> runs[] = {t.pass_args(2, t.conn),
                                             {"--forward", t.log, "--db", t.conn}};
    for (const std::vector<std::string> &args : runs) {
        const child_run r = t.kesta(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("kesta: the database cannot be used: the database has none of "
                             "kesta's tables: kesta --db CONNECTION --db-init creates them"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(t.log_records(), 0u);
    }
    t.init_schema();
    ASSERT_EQ(t.kesta(t.pass_args(2, t.conn)).status, 0);
}

// Forwarding killed at any moment, between an insert and the cursor's
// move among them: the same records are sent again and found in the table.
void killed_between_insert_and_cursor(db_e2e &t)
{
    t.init_schema();
    const child_run r = t.kesta(t.pass_args(1, t.conn));
    ASSERT_EQ(r.status, 0) << r.err;
    // A backlog: the record again under 3000 fresh ids.
    const std::string first = lines_of(read_file(t.log)).front();
    std::ofstream more(t.log, std::ios::app);
    json record = json::parse(first);
    for (int i = 0; i < 3000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "019b52ce-247b-7000-8000-%012d", i);
        record["id"] = id;
        record["pass"] = i + 2;
        more << record.dump() << "\n";
    }
    more.close();
    // The cursor put back to the start as a kill after a commit leaves it.
    for (const auto &entry : fs::directory_iterator(t.dir))
        if (entry.path().extension() == ".cursor")
            std::ofstream(entry.path()) << "kesta-cursor/1 0\n";
    int kills = 0;
    for (int round = 0; round < 40; ++round) {
        child_options o;
        o.args = {kesta_path, "--forward", t.log, "--db", t.conn};
        const pid_t pid = start_child(o);
        std::this_thread::sleep_for(std::chrono::milliseconds(80 + 37 * (round % 7)));
        if (kill(pid, SIGKILL) == 0)
            ++kills;
        const int status = wait_exit(pid, 60s);
        if (status == 0)
            break;
    }
    EXPECT_GT(kills, 0);
}

void two_kestas_forward_one_log(db_e2e &t)
{
    t.init_schema();
    std::string second;
    const int err = open_write(t.dir / "trace2");
    const pid_t sim2 = start_sim({sim_path}, err, 10s, &second);
    close(err);
    ASSERT_GT(sim2, 0);
    t.extra_sims.push_back(sim2);
    // One connection string read from a file, the other given its password
    // by the environment: one database, so one cursor for both.
    const fs::path file = t.dir / "connection";
    std::ofstream(file) << t.conn << "\r\n";
    std::string without = t.conn;
    without.erase(without.find(";Pwd="));
    std::vector<pid_t> kestas;
    for (const std::string &port : {t.module(), second}) {
        child_options o;
        const bool first = kestas.empty();
        o.args = {kesta_path, port,  "--passes", "3",
                  "--log",    t.log, "--db",     first ? "@" + file.string() : without};
        if (!first)
            o.env = {std::string("KESTA_DB_PASSWORD=") + pg_password};
        kestas.push_back(start_child(o));
    }
    for (const pid_t k : kestas)
        EXPECT_EQ(wait_exit(k, 120s), 0);
    EXPECT_EQ(t.log_records(), 6u);
    int cursors = 0;
    for (const auto &entry : fs::directory_iterator(t.dir))
        cursors += entry.path().extension() == ".cursor" ? 1 : 0;
    EXPECT_EQ(cursors, 1);
}

// A record the plant's database refuses for good, however it says so: only
// that record is held, with the server's words; the records before and
// after it go in.
void a_record_the_database_rejects(db_e2e &t)
{
    struct refusal {
        const char *setup;
        const char *words; // in the held entry
    };
    const refusal refusals[] = {
        {"ALTER TABLE kesta_pass ADD CONSTRAINT serial_is_no_reject "
         "CHECK (serial IS DISTINCT FROM 'SN-REJECT')",
         "serial_is_no_reject"},
        // A trigger's RAISE EXCEPTION: SQLSTATE P0001.
        {"CREATE FUNCTION refuse_serial() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.serial = 'SN-REJECT' THEN RAISE EXCEPTION 'serial % refused by the plant', "
         "NEW.serial; END IF; RETURN NEW; END $$; "
         "CREATE TRIGGER refuse_serial BEFORE INSERT ON kesta_pass "
         "FOR EACH ROW EXECUTE FUNCTION refuse_serial()",
         "serial SN-REJECT refused by the plant"},
    };
    t.init_schema();
    for (const refusal &r : refusals) {
        std::string out;
        ASSERT_EQ(pg_sql(t.pg, "DROP TABLE kesta_check, kesta_pass CASCADE", &out), 0) << out;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(t.dir))
            if (entry.path().filename().string().rfind("passes.jsonl", 0) == 0)
                fs::remove(entry.path(), ec);
        t.init_schema();
        ASSERT_EQ(pg_sql(t.pg, r.setup, &out), 0) << out;
        // Written first, sent by one --forward: the refused record comes
        // inside a batch, between records that go in.
        ASSERT_EQ(t.kesta({t.module(), "--passes", "2", "--log", t.log}).status, 0);
        ASSERT_EQ(t.kesta({t.module(), "--passes", "3", "--ask-serial", "--log", t.log},
                          "SN-1\nSN-REJECT\nSN-3\n")
                      .status,
                  0);
        const child_run run = t.kesta({"--forward", t.log, "--db", t.conn});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("kesta: 4 records forwarded"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("kesta: 1 record set aside"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("wait in the spool"), std::string::npos) << run.err;
        const child_run listed = t.kesta({"--forward", "--list-held", t.log});
        EXPECT_NE(listed.out.find("serial SN-REJECT"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find(r.words), std::string::npos) << listed.out;
        // Neither the records before it nor the one after were held up.
        EXPECT_EQ(t.sql_count("SELECT count(*) FROM kesta_pass"), 4) << r.setup;
        EXPECT_EQ(t.sql_count("SELECT count(*) FROM kesta_pass WHERE serial = 'SN-3'"), 1);
    }
}

// A log kesta has written to before the database: a record without an id
// and a line torn by a crash are held, and the records after them go.
void lines_that_are_no_records(db_e2e &t)
{
    t.init_schema();
    std::ofstream(t.log) << R"({"format":"kesta-pass/1","pass":1,"verdict":"pass"})"
                         << "\n{\"format\":\"kesta-pa\n";
    const child_run r = t.kesta(t.pass_args(2, t.conn));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kesta: 2 records forwarded to the database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kesta: 2 records set aside"), std::string::npos) << r.err;
}

// A stop while the forwarder waits inside the driver for a server that
// never answers: kesta ends at once, and what waits is sent later.
void stopped_while_the_server_hangs(db_e2e &t)
{
    t.init_schema();
    silent_server silent;
    ASSERT_EQ(silent.start(), 0);
    const std::string hung =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(silent.port) +
        ";Database=kesta;Uid=kesta;Pwd=" + pg_password;
    child_options o;
    o.args = {kesta_path};
    for (const std::string &a : t.pass_args(4, hung))
        o.args.push_back(a);
    const int err = open_write(t.dir / "kesta.err");
    o.err = err;
    const pid_t pid = start_child(o);
    close(err);
    ASSERT_TRUE(t.wait_until([&] { return t.log_records() >= 1; }, 60s));
    const auto asked = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 143);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    const std::string said = read_file(t.dir / "kesta.err");
    EXPECT_NE(said.find("wait in the spool"), std::string::npos) << said;
}

// The log rotated between runs: the new file under the old name is read
// from its start, however long it has grown.
void log_rotated_between_runs(db_e2e &t)
{
    t.init_schema();
    ASSERT_EQ(t.kesta(t.pass_args(2, t.conn)).status, 0);
    const std::string rotated = t.log + ".1";
    fs::rename(t.log, rotated);
    const child_run r = t.kesta(t.pass_args(3, t.conn));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kesta: 3 records forwarded to the database"), std::string::npos) << r.err;
    // Both files, as one log, against the table.
    const std::string both = (t.dir / "both.jsonl").string();
    std::ofstream(both) << read_file(rotated) << read_file(t.log);
    t.log = both;
}

// A statement the server holds past the query time-out (a table another
// session has locked): cancelled, and the record waits.
void a_statement_that_times_out(db_e2e &t)
{
    t.init_schema();
    const pid_t locker = t.lock_table();
    if (::testing::Test::HasFailure())
        return;
    const child_run r = t.kesta(t.pass_args(1, t.conn));
    t.unlock_table(locker);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kesta: 1 record waits in the spool (the server did not "),
              std::string::npos)
        << r.err;
}

// The seconds from a run's start to its first pass's, by the record's
// "started" and the clock when the run was started.
double first_pass_after(const std::string &log, std::chrono::system_clock::time_point launched)
{
    const std::vector<std::string> lines = lines_of(read_file(log));
    if (lines.empty())
        return 1e9;
    const std::string started = json::parse(lines.front())["started"];
    std::tm t{};
    strptime(started.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &t);
    const double at = static_cast<double>(timegm(&t)) + std::stod(started.substr(19, 4));
    return at - std::chrono::duration<double>(launched.time_since_epoch()).count();
}

// The plant's network between kesta and the server, through a proxy of the
// tests' own: every wait ends within its time-out, the passes go on, the
// tally says what the server committed.
void through_a_faulty_line(db_e2e &t)
{
    struct line_fault {
        const char *name;
        void (*set)(pg_proxy &p);
        int forward_status; // --forward of what waits, through the proxy
        bool forwarded;     // every record in once --forward has run
    };
    const line_fault faults[] = {
        {"silent after the login", [](pg_proxy &p) { p.stall_after_login = true; }, 1, false},
        {"0.8 s each way", [](pg_proxy &p) { p.delay = std::chrono::milliseconds(800); }, 1, false},
        {"silent at the first INSERT", [](pg_proxy &p) { p.stall_on = "INSERT INTO kesta_pass"; },
         1, false},
        {"the commit's answer lost", [](pg_proxy &p) { p.lose_answer_to = "COMMIT"; }, 0, true},
    };
    t.init_schema();
    for (const line_fault &f : faults) {
        SCOPED_TRACE(f.name);
        std::string out;
        ASSERT_EQ(pg_sql(t.pg, "TRUNCATE kesta_check, kesta_pass", &out), 0) << out;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(t.dir))
            if (entry.path().filename().string().rfind("passes.jsonl", 0) == 0)
                fs::remove(entry.path(), ec);
        pg_proxy proxy;
        f.set(proxy);
        ASSERT_EQ(proxy.start(t.pg.port), 0);
        const std::string conn =
            "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(proxy.port) +
            ";Database=kesta;Uid=kesta;Pwd=" + pg_password;
        // A run: its first pass within a second of the login's time-out,
        // its end waiting no longer than one; the tally is the table's.
        const auto launched = std::chrono::system_clock::now();
        const child_run run = t.kesta(t.pass_args(2, conn));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_LT(first_pass_after(t.log, launched), 6.5) << run.err;
        // A --forward of what waits gives up in bounded time and frees
        // the log's lock (the check below forwards past it).
        const auto asked = std::chrono::steady_clock::now();
        const child_run forward = t.kesta({"--forward", t.log, "--db", conn});
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s) << forward.err;
        EXPECT_EQ(forward.status, f.forward_status) << forward.err;
        // What the two said went in is what the table holds.
        long long said = 0;
        for (const std::string &err : {run.err, forward.err}) {
            const std::size_t at = err.find(" forwarded to the database");
            if (at != std::string::npos)
                said += std::atoll(err.c_str() + err.rfind("kesta: ", at) + 7);
        }
        EXPECT_EQ(said, t.sql_count("SELECT count(*) FROM kesta_pass")) << run.err << forward.err;
        if (f.forwarded) {
            EXPECT_EQ(t.sql_count("SELECT count(*) FROM kesta_pass"), 2) << forward.err;
        }
    }
}

// A stop while the login waits for a server gone silent ends the run at
// once, before any pass.
void stopped_in_a_silent_login(db_e2e &t)
{
    t.init_schema();
    pg_proxy proxy;
    proxy.stall_after_login = true;
    ASSERT_EQ(proxy.start(t.pg.port), 0);
    child_options o;
    o.args = {kesta_path};
    for (const std::string &a : t.pass_args(
             2, "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(proxy.port) +
                    ";Database=kesta;Uid=kesta;Pwd=" + pg_password))
        o.args.push_back(a);
    const pid_t pid = start_child(o);
    ASSERT_TRUE(t.wait_until([&] { return proxy.silent.load(); }, 30s));
    const auto asked = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    EXPECT_NE(wait_exit(pid, 30s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
    EXPECT_EQ(t.log_records(), 0u);
}

// A station's sockets: one log, one forwarder for them all, each record
// with its socket.
void a_station_of_two_sockets(db_e2e &t)
{
    t.init_schema();
    std::string second;
    const int err = open_write(t.dir / "trace2");
    const pid_t sim2 = start_sim({sim_path}, err, 10s, &second);
    close(err);
    ASSERT_GT(sim2, 0);
    t.extra_sims.push_back(sim2);
    const child_run r = t.kesta(
        {"--parallel", t.module(), second, "--passes", "2", "--log", t.log, "--db", t.conn});
    EXPECT_EQ(r.status, 0) << r.err;
    // One tally: the sockets shared the one forwarder.
    const std::string said = "kesta: 4 records forwarded to the database";
    const std::size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
    for (const int socket : {1, 2})
        EXPECT_EQ(t.sql_count("SELECT count(*) FROM kesta_pass WHERE socket = " +
                              std::to_string(socket) + " AND batch IS NULL"),
                  2)
            << socket;
}

// The log rotated while a forward waits on its commit (a lock held by
// another session): the cursor is the old file's, and the new file's
// records are all sent, its first ones too.
void log_rotated_during_a_forward(db_e2e &t)
{
    t.init_schema();
    t.append_records(t.log, 1);
    ASSERT_EQ(t.kesta({"--forward", t.log, "--db", t.conn}).status, 0);
    t.append_records(t.log, 3);
    const pid_t locker = t.lock_table();
    if (::testing::Test::HasFailure())
        return;
    child_options o;
    o.args = {kesta_path, "--forward", t.log, "--db", t.conn};
    const pid_t forward = start_child(o);
    const bool waited = t.wait_until(
        [&] {
            return t.sql_count("SELECT count(*) FROM pg_locks WHERE NOT granted "
                               "AND relation = 'kesta_pass'::regclass") >= 1;
        },
        30s);
    const std::string rotated = t.log + ".1";
    fs::rename(t.log, rotated);
    t.append_records(t.log, 8); // longer than the old file's cursor
    t.unlock_table(locker);
    ASSERT_TRUE(waited);
    EXPECT_EQ(wait_exit(forward, 60s), 0);
    const child_run again = t.kesta({"--forward", t.log, "--db", t.conn});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(t.not_in_table({rotated, t.log}), std::vector<std::string>{});
    const std::string both = (t.dir / "both.jsonl").string();
    std::ofstream(both) << read_file(rotated) << read_file(t.log);
    t.log = both;
}

// The cursor's offset set by hand to where line n + 1 of log starts, plus by.
void point_cursor(const fs::path &log, const fs::path &cursor, int n, long long by)
{
    const std::vector<std::string> lines = lines_of(read_file(log));
    long long at = by;
    for (int i = 0; i < n; ++i)
        at += static_cast<long long>(lines[i].size()) + 1;
    std::istringstream in(read_file(cursor));
    std::string tag;
    long long offset = 0;
    std::string rest;
    in >> tag >> offset;
    std::getline(in, rest, '\0');
    std::ofstream(cursor) << tag << " " << at << rest;
}

// A log or a cursor changed under kesta: read again from its start, the
// records in the table already counted as such, none lost or held.
void log_edited_under_the_cursor(db_e2e &t)
{
    t.init_schema();
    struct edit {
        const char *name;
        int unsent; // records added after the cursor
        void (*change)(const fs::path &log, const fs::path &cursor);
        const char *said; // the forward's tally after the change
    };
    const edit edits[] = {
        {"a sent line deleted, the first kept", 1,
         [](const fs::path &log, const fs::path &) {
             std::vector<std::string> lines = lines_of(read_file(log));
             lines.erase(lines.begin() + 1);
             std::ofstream out(log, std::ios::in | std::ios::out | std::ios::trunc);
             for (const std::string &line : lines)
                 out << line << "\n";
         },
         "kesta: 3 records forwarded to the database (2 already there)"},
        {"the cursor edited to point mid-line", 2,
         [](const fs::path &log, const fs::path &cursor) { point_cursor(log, cursor, 3, 9); },
         "kesta: 5 records forwarded to the database (3 already there)"},
        {"an empty cursor", 1,
         [](const fs::path &, const fs::path &cursor) { std::ofstream(cursor, std::ios::trunc); },
         "kesta: 4 records forwarded to the database (3 already there)"},
        {"a garbled cursor", 1,
         [](const fs::path &, const fs::path &cursor) {
             std::ofstream(cursor, std::ios::trunc) << "kesta-cursor/1 zz\n";
         },
         "kesta: 4 records forwarded to the database (3 already there)"},
    };
    std::string all;
    int n = 0;
    for (const edit &e : edits) {
        SCOPED_TRACE(e.name);
        const std::string log = (t.dir / ("edited-" + std::to_string(++n) + ".jsonl")).string();
        t.append_records(log, 3);
        ASSERT_EQ(t.kesta({"--forward", log, "--db", t.conn}).status, 0);
        t.append_records(log, e.unsent);
        const fs::path cursor = t.cursor_of(log);
        ASSERT_FALSE(cursor.empty());
        all += read_file(log); // a deleted line's record stays in the table
        e.change(log, cursor);
        const child_run r = t.kesta({"--forward", log, "--db", t.conn});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(e.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("set aside"), std::string::npos) << r.err;
        EXPECT_EQ(t.not_in_table({log}), std::vector<std::string>{});
    }
    t.log = (t.dir / "all.jsonl").string();
    std::ofstream(t.log) << all;
}

// Records still unsent in a rotated log (log.1 beside log, as a rotation
// leaves it) wait with the new log's, and go by a forward of either name.
void unsent_records_in_a_rotated_log(db_e2e &t)
{
    t.init_schema();
    std::string all;
    for (const char *forwarded : {"", ".1"}) {
        SCOPED_TRACE(std::string("--forward LOG") + forwarded);
        const std::string log =
            (t.dir / (std::string("day") + (*forwarded ? "-b" : "-a") + ".jsonl")).string();
        t.append_records(log, 1);
        ASSERT_EQ(t.kesta({"--forward", log, "--db", t.conn}).status, 0);
        ASSERT_EQ(pg_stop(&t.pg, "fast"), 0);
        t.append_records(log, 2);
        fs::rename(log, log + ".1");
        t.append_records(log, 1);
        const child_run down = t.kesta({"--forward", log, "--db", t.conn});
        EXPECT_EQ(down.status, 1) << down.err;
        EXPECT_NE(down.err.find("kesta: 3 records wait in the spool"), std::string::npos)
            << down.err;
        ASSERT_EQ(pg_start(&t.pg), 0);
        const child_run up = t.kesta({"--forward", log + forwarded, "--db", t.conn});
        EXPECT_EQ(up.status, 0) << up.err;
        const child_run after = t.kesta({"--forward", log, "--db", t.conn});
        EXPECT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(t.not_in_table({log + ".1", log}), std::vector<std::string>{});
        all += read_file(log + ".1") + read_file(log);
    }
    t.log = (t.dir / "all.jsonl").string();
    std::ofstream(t.log) << all;
}

// Records held in a log that was then rotated: both listed, each with its
// database; sent again once the cause is mended, one refused again kept
// with the new words.
void held_records_after_a_rotation(db_e2e &t)
{
    t.init_schema();
    auto sql = [&](const std::string &query) {
        std::string out;
        EXPECT_EQ(pg_sql(t.pg, query, &out), 0) << out;
    };
    sql("ALTER TABLE kesta_pass ADD CONSTRAINT serial_is_no_reject "
        "CHECK (serial NOT IN ('SN-A', 'SN-B'))");
    const std::string rotated = t.log + ".1";
    for (const char *serial : {"SN-A", "SN-B"}) {
        if (fs::exists(t.log))
            fs::rename(t.log, rotated);
        const child_run r = t.kesta(
            {t.module(), "--passes", "1", "--serial", serial, "--log", t.log, "--db", t.conn});
        EXPECT_NE(r.err.find("kesta: 1 record set aside"), std::string::npos) << r.err;
    }
    const child_run listed = t.kesta({"--forward", "--list-held", t.log});
    const std::vector<std::string> held = lines_of(listed.out);
    ASSERT_EQ(held.size(), 2u) << listed.out;
    const std::string database =
        "database Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(t.pg.port);
    for (const std::string &line : held)
        EXPECT_NE(line.find(database), std::string::npos) << line;

    sql("ALTER TABLE kesta_pass DROP CONSTRAINT serial_is_no_reject, "
        "ADD CONSTRAINT serial_b_is_no_reject CHECK (serial <> 'SN-B')");
    const child_run retried = t.kesta({"--forward", "--retry-held", t.log, "--db", t.conn});
    EXPECT_EQ(retried.status, 1) << retried.err;
    EXPECT_NE(retried.err.find("kesta: 1 record forwarded to the database"), std::string::npos)
        << retried.err;
    EXPECT_NE(retried.err.find("kesta: 1 record set aside"), std::string::npos) << retried.err;
    const child_run still = t.kesta({"--forward", "--list-held", t.log, "--db", t.conn});
    ASSERT_EQ(lines_of(still.out).size(), 1u) << still.out;
    EXPECT_NE(still.out.find("serial SN-B"), std::string::npos) << still.out;
    EXPECT_NE(still.out.find("serial_b_is_no_reject"), std::string::npos) << still.out;

    sql("ALTER TABLE kesta_pass DROP CONSTRAINT serial_b_is_no_reject");
    const child_run mended = t.kesta({"--forward", "--retry-held", t.log, "--db", t.conn});
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_NE(mended.err.find("kesta: 1 record forwarded to the database"), std::string::npos)
        << mended.err;
    EXPECT_EQ(t.kesta({"--forward", "--list-held", t.log}).out, "");
    EXPECT_EQ(t.not_in_table({rotated, t.log}), std::vector<std::string>{});
    const std::string both = (t.dir / "both.jsonl").string();
    std::ofstream(both) << read_file(rotated) << read_file(t.log);
    t.log = both;
}

// A log whose directory kesta cannot add files to: said before the first
// pass, as any spool that cannot be kept is. (As root, kesta runs as
// nobody, for whom the directory is closed.)
void a_log_directory_kesta_cannot_write(db_e2e &t)
{
    t.init_schema();
    std::ofstream(t.log).close();
    const fs::path closed = t.dir / "closed";
    fs::create_directories(closed);
    const std::string log = (closed / "passes.jsonl").string();
    std::ofstream(log).close();
    std::vector<std::string> args;
    if (geteuid() == 0) {
        const std::string setpriv = program_on_path("setpriv");
        const passwd *nobody = getpwnam("nobody");
        if (setpriv.empty() || nobody == nullptr)
            GTEST_SKIP() << "skipped: no setpriv or no user nobody, to run as no root";
        args = {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
        fs::permissions(t.dir, fs::perms::owner_all | fs::perms::others_exec);
        fs::permissions(t.module(), fs::perms::all);
    }
    fs::permissions(log, fs::perms::all);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    args.insert(args.end(),
                {kesta_path, t.module(), "--passes", "1", "--log", log, "--db", t.conn});
    child_options o;
    o.args = args;
    const child_run r = run_child(o, "", 120s);
    t.said += r.out + r.err;
    fs::permissions(closed, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "") << "said before the first pass";
    EXPECT_NE(r.err.find(closed.string()), std::string::npos) << r.err;
    EXPECT_EQ(read_file(log), "");
}

const fault faults[] = {
    {"server_down_at_start", server_down_at_start, 0},
    {"stopped_mid_run_and_started_again", stopped_mid_run_and_started_again, 0},
    {"server_never_answers", server_never_answers, 0},
    {"wrong_password", wrong_password, 0},
    {"missing_table", missing_table, 0},
    {"killed_between_insert_and_cursor", killed_between_insert_and_cursor, 0},
    {"two_kestas_forward_one_log", two_kestas_forward_one_log, 0},
    {"a_record_the_database_rejects", a_record_the_database_rejects, 1},
    {"lines_that_are_no_records", lines_that_are_no_records, 2},
    {"stopped_while_the_server_hangs", stopped_while_the_server_hangs, 0},
    {"log_rotated_between_runs", log_rotated_between_runs, 0},
    {"a_statement_that_times_out", a_statement_that_times_out, 0},
    {"a_station_of_two_sockets", a_station_of_two_sockets, 0},
    {"through_a_faulty_line", through_a_faulty_line, 0},
    {"stopped_in_a_silent_login", stopped_in_a_silent_login, 0},
    {"log_rotated_during_a_forward", log_rotated_during_a_forward, 0},
    {"log_edited_under_the_cursor", log_edited_under_the_cursor, 0},
    {"unsent_records_in_a_rotated_log", unsent_records_in_a_rotated_log, 0},
    {"held_records_after_a_rotation", held_records_after_a_rotation, 0},
    {"a_log_directory_kesta_cannot_write", a_log_directory_kesta_cannot_write, 0},
};

class db_faults : public db_e2e, public ::testing::WithParamInterface<fault> {};

TEST_P(db_faults, leave_every_record_in_the_database_exactly_once)
{
    GetParam().play(*this);
    if (HasFatalFailure())
        return;
    expect_database_is_the_log(GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(db, db_faults, ::testing::ValuesIn(faults),
                         [](const auto &info) { return std::string(info.param.name); });

std::string source_file(const std::string &name)
{
    return read_file(fs::path(KESTA_SOURCE_DIR) / name);
}

// What makes two schemas the same to kesta and to a plant's queries: the
// columns, constraints, indexes, views and the version.
const char pg_catalogue[] =
    "SELECT table_name || ' ' || column_name || ' ' || data_type || ' ' || is_nullable "
    "FROM information_schema.columns WHERE table_schema = 'public' "
    "UNION ALL SELECT conrelid::regclass || ' ' || conname || ' ' || pg_get_constraintdef(oid) "
    "FROM pg_constraint WHERE connamespace = 'public'::regnamespace "
    "UNION ALL SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' "
    "UNION ALL SELECT viewname || ' ' || definition FROM pg_views WHERE schemaname = 'public' "
    "UNION ALL SELECT 'version ' || max(version) FROM kesta_schema ORDER BY 1";

const char pg_rows[] = "SELECT p::text FROM kesta_pass p UNION ALL SELECT c::text FROM "
                       "kesta_check c ORDER BY 1";

// A database made by the first schema file (no kesta_schema) with rows in
// it: a run and a forward refuse it before the first pass, naming
// --db-init; --db-init brings it forward in place, every row kept, to what
// the files make on an empty database, and the verdict `error` goes in.
// Once there, --db-init changes nothing; a newer schema it refuses.
TEST_F(db_e2e, a_first_schema_is_brought_forward_by_db_init_with_its_rows)
{
    std::string out;
    ASSERT_EQ(pg_sql(pg, source_file("tests/support/kesta-postgresql-v1.sql"), &out), 0) << out;
    ASSERT_EQ(pg_sql(pg,
                     "INSERT INTO kesta_pass (id, run, pass, host, port, started, ended, "
                     "module_id, software_version, a0, verdict, record) VALUES "
                     "('019b52ce-247b-7000-8000-000000000001', 'r', 1, 'h', '/dev/x', "
                     "'2026-01-01T08:00:00Z', '2026-01-01T08:00:02Z', 123, 12, 512, 'fail', "
                     "'{}'); INSERT INTO kesta_check VALUES "
                     "('019b52ce-247b-7000-8000-000000000001', 1, 'read B 170', 'fail', '170', "
                     "'0', 4)",
                     &out),
              0)
        << out;
    std::string rows;
    ASSERT_EQ(pg_sql(pg, pg_rows, &rows), 0) << rows;

    const std::vector<std::string> runs[] = {pass_args(1, conn), {"--forward", log, "--db", conn}};
    for (const std::vector<std::string> &args : runs) {
        const child_run r = kesta(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("kesta: the database cannot be used: the database's schema is "
                             "version 1, older than this kesta's (2): kesta --db CONNECTION "
                             "--db-init brings it forward, its rows kept"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(log_records(), 0u);
    }

    const child_run init = kesta({"--db", conn, "--db-init"});
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.err, "kesta: created table kesta_schema\n"
                        "kesta: brought the schema forward from version 1 to version 2 (the "
                        "verdict 'error' admitted)\n");
    std::string after;
    ASSERT_EQ(pg_sql(pg, pg_rows, &after), 0);
    EXPECT_EQ(after, rows);
    std::string brought;
    ASSERT_EQ(pg_sql(pg, pg_catalogue, &brought), 0) << brought;
    const child_run again = kesta({"--db", conn, "--db-init"});
    EXPECT_EQ(again.err, "kesta: the database has every table and view already\n");
    std::string unchanged;
    ASSERT_EQ(pg_sql(pg, pg_catalogue, &unchanged), 0);
    EXPECT_EQ(unchanged, brought);
    ASSERT_EQ(pg_sql(pg,
                     "INSERT INTO kesta_pass (id, run, pass, host, port, started, ended, "
                     "module_id, software_version, a0, verdict, record) VALUES "
                     "('019b52ce-247b-7000-8000-000000000002', 'r', 2, 'h', '/dev/x', "
                     "'2026-01-01T08:00:05Z', '2026-01-01T08:00:06Z', 123, 12, 512, 'error', "
                     "'{}')",
                     &out),
              0)
        << out;
    ASSERT_EQ(kesta(pass_args(1, conn)).status, 0);

    // The same schema as the files make on an empty database.
    ASSERT_EQ(pg_sql(pg, "DROP SCHEMA public CASCADE; CREATE SCHEMA public", &out), 0) << out;
    init_schema();
    std::string fresh;
    ASSERT_EQ(pg_sql(pg, pg_catalogue, &fresh), 0);
    EXPECT_EQ(fresh, brought);

    ASSERT_EQ(pg_sql(pg, "INSERT INTO kesta_schema VALUES (99)", &out), 0) << out;
    const child_run newer = kesta({"--db", conn, "--db-init"});
    EXPECT_EQ(newer.status, 1);
    EXPECT_NE(newer.err.find("the database's schema is version 99, newer than this kesta's (2)"),
              std::string::npos)
        << newer.err;
}

// A password holding what a connection string uses for its own syntax
// (braces, semicolons, spaces, an '=') given by the environment and written
// in the string: a run and a forward log in with it, and it is in no file
// beside the log and no byte kesta printed. The spool's files are the
// owner's alone. An unbraced ';' in a password does not read, and the
// password's end is not quoted.
TEST_F(db_e2e, a_password_of_any_characters_is_in_no_file_and_no_message)
{
    init_schema();
    std::string out;
    ASSERT_EQ(
        pg_sql(
            pg,
            "CREATE ROLE kesta2 LOGIN; GRANT SELECT, INSERT ON kesta_pass, kesta_check TO kesta2; "
            "GRANT SELECT ON kesta_schema TO kesta2",
            &out),
        0)
        << out;
    const std::string base =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(pg.port) +
        ";Database=kesta;Uid=kesta2";
    const char *const passwords[] = {"Tr0ub}adour", "x};Pwd=y{z w", "Sekr3t;Pw-77", "{open pw",
                                     "a=b}}c"};
    long long passes = 0;
    for (const std::string password : passwords) {
        ASSERT_EQ(pg_sql(pg, "ALTER ROLE kesta2 PASSWORD $pw$" + password + "$pw$", &out), 0)
            << out;
        std::string escaped;
        for (const char c : password)
            escaped += c == '}' ? std::string("}}") : std::string(1, c);
        for (const bool from_environment : {true, false}) {
            SCOPED_TRACE(password + (from_environment ? " (environment)" : " (string)"));
            said.clear();
            const std::string connection =
                from_environment ? base : (base + ";Pwd={" += escaped) += "}";
            const std::vector<std::string> env = {from_environment ? "KESTA_DB_PASSWORD=" + password
                                                                   : "KESTA_DB_PASSWORD"};
            const child_run run = kesta(pass_args(1, connection), "", env);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("kesta: 1 record forwarded to the database"), std::string::npos)
                << run.err;
            // A line that is no record, held beside the log by the forward.
            std::ofstream(log, std::ios::app) << "no record\n";
            ++passes;
            const child_run forward = kesta({"--forward", log, "--db", connection}, "", env);
            EXPECT_EQ(forward.status, 0) << forward.err;
            EXPECT_EQ(sql_count("SELECT count(*) FROM kesta_pass"), passes);
            for (const std::string &secret : {password, escaped})
                EXPECT_EQ(said.find(secret), std::string::npos) << said;
            int spool_files = 0;
            for (const auto &entry : fs::directory_iterator(dir)) {
                if (!entry.is_regular_file())
                    continue;
                const std::string text = read_file(entry.path());
                for (const std::string &secret : {password, escaped})
                    EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << ": " << text;
                if (entry.path().string().find(".kesta-db-") != std::string::npos) {
                    ++spool_files;
                    EXPECT_EQ(entry.status().permissions() & fs::perms::all,
                              fs::perms::owner_read | fs::perms::owner_write)
                        << entry.path();
                }
            }
            EXPECT_EQ(spool_files, 3) << "a cursor, a held file and a lock";
        }
    }
    // Unbraced, the ';' ends the value: the rest is no KEY=VALUE, and is
    // not shown.
    said.clear();
    const child_run r = kesta(pass_args(1, base + ";Pwd=Sekr3t;Pw-77"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kesta: the database cannot be used: the connection string does not "
                         "read: the text after the value of Pwd is not KEY=VALUE"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(said.find("Pw-77"), std::string::npos) << said;
}

} // namespace

namespace {

// SQLite through its ODBC driver, with no server: the same schema, a
// duplicate found by asking the table (its driver says HY000 for all), a
// record its trigger refuses held.
class sqlite_e2e : public sim_fixture {
protected:
    sqlite_e2e() : sim_fixture("/tmp/kesta-sqlite") {}

    void SetUp() override
    {
        sim_fixture::SetUp();
        sqlite = program_on_path("sqlite3");
        const std::string odbcinst = program_on_path("odbcinst");
        child_options o;
        o.args = {odbcinst.empty() ? "/bin/false" : odbcinst, "-q", "-d"};
        const child_run drivers = run_child(o, "", 10s);
        if (sqlite.empty() || drivers.out.find("[SQLite3]") == std::string::npos)
            GTEST_SKIP() << "skipped: no sqlite3 or no SQLite3 ODBC driver (libsqliteodbc)";
        file = (dir / "kesta.db").string();
        conn = "Driver={SQLite3};Database=" + file;
        log = (dir / "passes.jsonl").string();
    }

    child_run kesta(const std::vector<std::string> &args, const std::string &input = "")
    {
        child_options o;
        o.args = {kesta_path};
        o.args.insert(o.args.end(), args.begin(), args.end());
        return run_child(o, input, 180s);
    }

    std::string sql(const std::string &query)
    {
        child_options o;
        o.args = {sqlite, file, query};
        return run_child(o, "", 30s).out;
    }

    std::string sqlite;
    std::string file;
    std::string conn;
    std::string log;
};

// --forward of what is no regular file: said at once, nothing made beside it.
TEST_F(sqlite_e2e, forward_takes_regular_files_only)
{
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir / "folder";
    fs::create_directories(folder);
    for (const fs::path &path : {fifo, folder}) {
        SCOPED_TRACE(path.string());
        child_options o;
        o.args = {kesta_path, "--forward", path.string(), "--db", conn};
        const child_run r = run_child(o, "", 20s);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("kesta: " + path.string() + " is not a regular file"),
                  std::string::npos)
            << r.err;
        EXPECT_LT(r.seconds, 10) << r.err;
    }
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
}

// SQLite's objects as the catalogue holds them, a table made again named
// as the rename leaves it ("kesta_pass" in quotes).
const char sqlite_catalogue[] =
    "SELECT type, name, replace(sql, '\"kesta_pass\"', 'kesta_pass') FROM sqlite_master "
    "WHERE name NOT LIKE 'plant%' ORDER BY name; SELECT max(version) FROM kesta_schema";

const char sqlite_rows[] = "SELECT * FROM kesta_pass ORDER BY id; SELECT * FROM kesta_check "
                           "ORDER BY pass_id, ordinal";

// SQLite cannot change a CHECK constraint: --db-init makes kesta_pass again
// in its transaction, the rows, the plant's index and trigger and the views
// kept, with the connection's foreign keys off and on.
TEST_F(sqlite_e2e, a_first_schema_is_made_again_by_db_init_with_its_rows)
{
    const std::string fresh_file = (dir / "fresh.db").string();
    ASSERT_EQ(kesta({"--db", "Driver={SQLite3};Database=" + fresh_file, "--db-init"}).status, 0);
    child_options o;
    o.args = {sqlite, fresh_file, sqlite_catalogue};
    const std::string fresh = run_child(o, "", 30s).out;
    ASSERT_NE(fresh.find("kesta_pass_verdict_check"), std::string::npos) << fresh;
    for (const char *keys : {"", ";FKSupport=1"}) {
        SCOPED_TRACE(std::string("foreign keys") + keys);
        fs::remove(file);
        o.args = {sqlite, file};
        ASSERT_EQ(
            run_child(
                o, read_file(fs::path(KESTA_SOURCE_DIR) / "tests/support/kesta-sqlite-v1.sql"), 30s)
                .status,
            0);
        sql("INSERT INTO kesta_pass (id, run, pass, host, port, started, ended, module_id, "
            "software_version, a0, verdict, record) VALUES ('019b-1', 'r', 1, 'h', '/dev/x', "
            "'2026-01-01T08:00:00Z', '2026-01-01T08:00:02Z', 123, 12, 512, 'fail', '{}'); "
            "INSERT INTO kesta_check VALUES ('019b-1', 1, 'read B 170', 'fail', '170', '0', 4); "
            "CREATE INDEX plant_by_operator ON kesta_pass (operator); "
            "CREATE TRIGGER plant_no_reject BEFORE INSERT ON kesta_pass "
            "WHEN NEW.serial = 'SN-REJECT' BEGIN SELECT RAISE(ABORT, 'serial refused'); END");
        const std::string rows = sql(sqlite_rows);
        const std::string connection = conn + keys;
        std::ofstream(log, std::ios::app).close(); // a log to forward: the schema refuses it
        const child_run refused = kesta({"--forward", log, "--db", connection});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("kesta --db CONNECTION --db-init"), std::string::npos)
            << refused.err;
        const child_run init = kesta({"--db", connection, "--db-init"});
        EXPECT_EQ(init.status, 0) << init.err;
        EXPECT_NE(init.err.find("from version 1 to version 2"), std::string::npos) << init.err;
        EXPECT_EQ(sql(sqlite_rows), rows);
        EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name LIKE 'plant%'"), "2\n");
        o.args = {sqlite, file, sqlite_catalogue};
        EXPECT_EQ(run_child(o, "", 30s).out, fresh);
        EXPECT_EQ(sql("INSERT INTO kesta_pass (id, run, pass, host, port, started, ended, "
                      "module_id, software_version, a0, verdict, serial, record) VALUES "
                      "('019b-2', 'r', 2, 'h', '/dev/x', '2026-01-01T08:00:05Z', "
                      "'2026-01-01T08:00:06Z', 123, 12, 0, 'error', 'SN-2', '{}'); "
                      "SELECT count(*) FROM kesta_pass WHERE verdict = 'error'"),
                  "1\n");
        o.args = {sqlite, file,
                  "INSERT INTO kesta_pass (id, run, pass, host, port, started, ended, "
                  "module_id, software_version, a0, verdict, serial, record) VALUES "
                  "('019b-3', 'r', 3, 'h', '/dev/x', '2026-01-01T08:00:05Z', "
                  "'2026-01-01T08:00:06Z', 123, 12, 0, 'pass', 'SN-REJECT', '{}')"};
        EXPECT_NE(run_child(o, "", 30s).err.find("serial refused"), std::string::npos);
        EXPECT_EQ(sql("SELECT tested, passed FROM kesta_yield_by_day"), "1|0\n");
    }
}

TEST_F(sqlite_e2e, records_go_in_once_and_a_refused_one_is_held)
{
    ASSERT_EQ(kesta({"--db", conn, "--db-init"}).status, 0);
    sql("CREATE TRIGGER serial_is_no_reject BEFORE INSERT ON kesta_pass "
        "WHEN NEW.serial = 'SN-REJECT' BEGIN SELECT RAISE(ABORT, 'serial refused'); END");
    const std::string device = spawn_sim({sim_path});
    const child_run r = kesta({device, "--passes", "3", "--ask-serial", "--log", log, "--db", conn},
                              "SN-1\nSN-REJECT\nSN-3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kesta: 2 records forwarded to the database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kesta: 1 record set aside"), std::string::npos) << r.err;
    // The cursor put back, as a run killed after its commit leaves it: the
    // same records again are found in the table, not added.
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".cursor")
            std::ofstream(entry.path()) << "kesta-cursor/1 0\n";
    const child_run again = kesta({"--forward", log, "--db", conn});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT id) FROM kesta_pass"), "2|2\n");
    EXPECT_EQ(sql("SELECT serial FROM kesta_pass ORDER BY started"), "SN-1\nSN-3\n");
    EXPECT_EQ(sql("SELECT count(*) FROM kesta_check"),
              sql("SELECT sum(json_array_length(json_extract(record, '$.checks'))) "
                  "FROM kesta_pass"));
    const child_run listed = kesta({"--forward", "--list-held", log, "--db", conn});
    EXPECT_EQ(lines_of(listed.out).size(), 1u) << listed.out;
    EXPECT_NE(listed.out.find("serial refused"), std::string::npos) << listed.out;
    EXPECT_EQ(sql("SELECT tested, passed FROM kesta_yield_by_day"), "2|2\n");
}

// A SQLite file another program holds locked (the sqlite3 shell inside
// BEGIN EXCLUSIVE): the driver's wait for it ends within the time-out, the
// passes go on, and once the lock is gone everything goes in.
TEST_F(sqlite_e2e, a_locked_file_delays_nothing)
{
    ASSERT_EQ(kesta({"--db", conn, "--db-init"}).status, 0);
    child_options o;
    o.args = {sqlite, file, "BEGIN EXCLUSIVE", ".shell sleep 60"};
    const pid_t locker = start_child(o);
    std::this_thread::sleep_for(1s);
    const std::string device = spawn_sim({sim_path});
    const child_run run = kesta({device, "--passes", "2", "--log", log, "--db", conn});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("kesta: 2 records wait in the spool"), std::string::npos) << run.err;
    EXPECT_LT(run.seconds, 25) << run.err;
    const child_run waited = kesta({"--forward", log, "--db", conn});
    EXPECT_EQ(waited.status, 1) << waited.err;
    EXPECT_LT(waited.seconds, 10) << waited.err;
    stop_child(locker);
    const child_run again = kesta({"--forward", log, "--db", conn});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT id) FROM kesta_pass"), "2|2\n");
}

} // namespace
