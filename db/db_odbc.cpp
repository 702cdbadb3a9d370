// The database through ODBC: unixODBC on POSIX, odbc32 on Windows, the same
// calls. Every value goes as text in a parameter (the server casts it to its
// column's type), many rows to a statement.
#include "db.h"

#include "connection.h"
#include "odbc_handles.h"
#include "spool.h"
#include "stop.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Asked by db_insert after a single row was refused for its data, to tell a row that is already
// stored from one the table does not take.
constexpr char probe_pass[] = "SELECT COUNT(*) FROM kesta_pass WHERE id = ?";
constexpr char probe_check[] = "SELECT COUNT(*) FROM kesta_check WHERE pass_id = ?";

// Words of a driver that mean the server answered and refused the login,
// whatever SQLSTATE it gave (psqlODBC gives 08001 for these too).
const char *const login_refused_words[] = {
    "authentication failed", "password",      "pg_hba.conf",       "does not exist",
    "login failed",          "access denied", "permission denied",
};

// What a driver said about a failure. The state and the native code steer the choice between
// trying later and giving up; the text is for the reader, though db_open also searches it for
// login_refused_words.
struct diagnosis {
    std::string state; // the first record's SQLSTATE
    SQLINTEGER native = 0;
    std::string text; // every record's message, on one line
};

// Reads the handle's diagnostic records from 1 upward until there are no more. Call it before the
// handle is freed or used for another ODBC function, since either discards the records.
diagnosis diagnose(SQLSMALLINT type, SQLHANDLE handle)
{
    diagnosis d;
    for (SQLSMALLINT i = 1;; ++i) {
        // An SQLSTATE is five characters and a closing zero. A message longer than its buffer is
        // cut short, which still counts as success here.
        SQLCHAR state[6] = {0};
        SQLCHAR message[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN r =
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(r))
            break;
        // Later records add only their words; the state and native code that decide the outcome
        // come from the first.
        if (i == 1) {
            d.state = reinterpret_cast<const char *>(state);
            d.native = native;
        }
        std::string m = reinterpret_cast<const char *>(message);
        // One line: a server's message may run over several.
        std::string flat;
        for (const char c : m) {
            const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
            if (space) {
                // A run of white space becomes one space, and none leads: "no\n  table;\n" becomes
                // "no table" once the loop below has trimmed the end.
                if (!flat.empty() && flat.back() != ' ')
                    flat += ' ';
            } else {
                flat += c;
            }
        }
        while (!flat.empty() && (flat.back() == ' ' || flat.back() == ';'))
            flat.pop_back();
        if (!flat.empty())
            d.text += (d.text.empty() ? "" : "; ") + flat;
    }
    if (d.text.empty())
        d.text = "the driver gave no reason";
    return d;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty state, from a driver that gave no record, starts with none of the prefixes; compare
// stops at the end of a short text.
bool starts(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether a statement's failure is about the row's data (a constraint, a
// value its column cannot take), as opposed to the server, the line or the
// schema, which a later try may find mended.
bool about_the_data(const diagnosis &d, const std::string &dbms)
{
    // 22 data, 23 integrity and checks, P0 a trigger's RAISE (PL/pgSQL),
    // 2F/38/39 a routine of the plant's own (a trigger) that refused the
    // row, 42804/42P18 a value of the wrong type. The rest of 42 (no such
    // table or column, no right to insert) is the schema's.
    if (starts(d.state, "22") || starts(d.state, "23") || starts(d.state, "P0") ||
        starts(d.state, "2F") || starts(d.state, "38") || starts(d.state, "39") ||
        d.state == "42804" || d.state == "42P18")
        return true;
    // SQLite's driver says HY000 for all; its own code follows:
    // SQLITE_TOOBIG, SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_RANGE.
    if (dbms == "SQLite" && d.state == "HY000")
        return d.native == 18 || d.native == 19 || d.native == 20 || d.native == 25;
    return false;
}

} // namespace

// The link's own thread: every driver call on the connection runs there,
// so the caller waits no longer than the time-outs and a stop allow, and a
// driver that never returns (a server gone silent, a cancel that hangs) is
// left to that thread. The caller meanwhile reads and lays out the next
// batch. What the thread touches lives here, kept alive by the thread.
using steady_point = std::chrono::steady_clock::time_point;

struct db_worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool done = true; // the last job has ended
    bool closing = false;
    bool ended = false; // the thread has freed the handles
    // The statement under way and its deadline, set without a wake: the
    // caller's wait sleeps to the deadline and reads it again there.
    bool timed = false;                // a driver call is under way
    SQLHSTMT running = SQL_NULL_HSTMT; // its statement, if it has one to cancel
    steady_point deadline{};
    bool cancelled = false;
    int cancels = 0; // cancels under way, each on a thread of its own
    steady_point login_limit{};
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    std::string dbms;
    int timeout_s = 5;
    bool param_arrays = true; // the driver takes SQL_ATTR_PARAMSET_SIZE
    // Statements prepared once per table and rows per statement.
    std::map<std::pair<const db_table *, std::size_t>, SQLHSTMT> prepared;
    std::thread thread;
};

namespace {

using steady = std::chrono::steady_clock;

// How long a cancelled statement may take to come back before its link is
// given up.
constexpr auto cancel_grace = std::chrono::seconds(2);

void free_statements(db_worker *w)
{
    for (auto &p : w->prepared)
        SQLFreeHandle(SQL_HANDLE_STMT, p.second);
    w->prepared.clear();
}

void serve(const std::shared_ptr<db_worker> &w)
{
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->changed.wait(lock, [&] { return w->job || w->closing; });
        if (w->job) {
            std::function<void()> job = std::move(w->job);
            w->job = nullptr;
            lock.unlock();
            job();
            lock.lock();
            w->done = true;
            w->timed = false;
            w->running = SQL_NULL_HSTMT;
            w->changed.notify_all();
            continue;
        }
        break;
    }
    // A cancel under way still uses its statement.
    w->changed.wait(lock, [&] { return w->cancels == 0; });
    lock.unlock();
    free_statements(w.get());
    if (w->connected)
        SQLDisconnect(w->dbc);
    if (w->dbc != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, w->dbc);
    if (w->env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, w->env);
    lock.lock();
    w->ended = true;
    w->changed.notify_all();
}

// A statement's run: its deadline set before the driver is called, cleared
// after; whether the wait cancelled it.
struct watched {
    db_worker *w;
    watched(db_worker *worker, SQLHSTMT handle) : w(worker)
    {
        const std::lock_guard<std::mutex> g(w->mutex);
        w->timed = true;
        w->running = handle;
        w->cancelled = false;
        w->deadline = steady::now() + std::chrono::seconds(w->timeout_s);
    }
    watched(const watched &) = delete;
    watched &operator=(const watched &) = delete;
    ~watched()
    {
        const std::lock_guard<std::mutex> g(w->mutex);
        w->timed = false;
        w->running = SQL_NULL_HSTMT;
    }
    bool cancelled() const
    {
        const std::lock_guard<std::mutex> g(w->mutex);
        return w->cancelled;
    }
};

// The words for a statement the wait cancelled.
void say_cancelled(const db_worker &w, diagnosis *d)
{
    d->text = "no answer within " + std::to_string(w.timeout_s) + " s (" + d->text + ")";
}

// Lets go of a link whose thread is inside the driver still: the thread
// frees its handles whenever the driver returns, or ends with the process.
void abandon(db_link *link)
{
    const std::shared_ptr<db_worker> w = std::move(link->worker);
    link->connection = nullptr;
    {
        const std::lock_guard<std::mutex> g(w->mutex);
        w->closing = true;
        w->changed.notify_all();
    }
    w->thread.detach();
}

// Waits for the job posted on link: true once it has ended; false, the
// link given up, when its statement outlived its deadline and the cancel's
// grace, when the login outlived its one deadline, or when kesta is
// stopped. The wait reads the deadline the link's thread sets for each
// statement in slices, which the stop needs anyway: no wake per statement.
bool wait_job(db_link *link, std::string *why)
{
    const std::shared_ptr<db_worker> w = link->worker;
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        if (w->done)
            return true;
        const auto now = steady::now();
        if (stop_requested() || (link->stopped && link->stopped())) {
            *why = "kesta was stopped";
            break;
        }
        const bool login = w->login_limit != steady_point::max();
        const bool statement = w->running != SQL_NULL_HSTMT;
        const steady_point deadline = login      ? w->login_limit
                                      : w->timed ? w->deadline
                                                 : steady_point::max();
        if (now >= deadline) {
            if (!login && statement && !w->cancelled) {
                // ODBC lets another thread cancel a statement that runs; a
                // cancel may hang too (it reaches the server afresh): on a
                // thread of its own.
                w->cancelled = true;
                const SQLHSTMT running = w->running;
                std::thread cancel;
                std::string ignored;
                if (quiet_thread(
                        [w, running] {
                            SQLCancel(running);
                            const std::lock_guard<std::mutex> g(w->mutex);
                            --w->cancels;
                            w->changed.notify_all();
                        },
                        &cancel, &ignored) == 0) {
                    ++w->cancels;
                    cancel.detach();
                }
            } else if (login || !statement || now >= deadline + cancel_grace) {
                *why = "no answer within " + std::to_string(w->timeout_s) + " s";
                break;
            }
        }
        w->changed.wait_until(lock, now + std::chrono::milliseconds(50));
    }
    lock.unlock();
    abandon(link);
    return false;
}

using statement = odbc_statement;

// The most characters a BIGINT takes: its sign and 19 digits.
constexpr SQLULEN bigint_digits = 20;

// Rows of one table laid out row-wise for the driver: per column its
// length (SQLLEN) then its text, the column's width the next power of two
// above its longest value in the group, so that groups of like records
// keep one shape.
struct param_group {
    std::size_t first = 0; // the table's row it starts at
    std::size_t rows = 0;
    std::vector<std::size_t> width; // per column
    std::vector<std::size_t> at;    // per column: its length's offset in a row
    std::size_t row_size = 0;
    std::vector<char> data;
};

std::size_t aligned(std::size_t n)
{
    return (n + alignof(SQLLEN) - 1) / alignof(SQLLEN) * alignof(SQLLEN);
}

std::size_t round_width(std::size_t n)
{
    std::size_t w = 16;
    while (w < n + 1)
        w *= 2;
    return w;
}

std::size_t row_size_of(const std::vector<std::size_t> &width)
{
    std::size_t size = 0;
    for (const std::size_t w : width)
        size += sizeof(SQLLEN) + aligned(w);
    return size;
}

// A table's rows for one statement's worth of groups: a group ends where
// one more row would make its buffer more than twice its bytes (a long
// line goes in a group of its own), so memory follows the batch's bytes,
// not its longest line times its rows.
std::vector<param_group> groups_of(const db_table &table, const std::vector<const pass_row *> &rows)
{
    std::vector<std::vector<std::optional<std::string>>> values;
    for (const pass_row *r : rows) {
        const auto add = [&](const check_row *check) {
            values.emplace_back(table.count);
            for (std::size_t c = 0; c < table.count; ++c)
                values.back()[c] = table.columns[c].value(*r, check);
        };
        if (!table.of_checks)
            add(nullptr);
        else
            for (const check_row &check : r->checks)
                add(&check);
    }
    std::vector<param_group> groups;
    std::size_t bytes = 0;
    std::vector<std::size_t> width;
    std::size_t first = 0;
    const auto close = [&](std::size_t end) {
        if (end == first)
            return;
        param_group g;
        g.first = first;
        g.rows = end - first;
        g.width = width;
        g.row_size = row_size_of(width);
        std::size_t at = 0;
        for (const std::size_t w : width) {
            g.at.push_back(at);
            at += sizeof(SQLLEN) + aligned(w);
        }
        g.data.assign(g.rows * g.row_size, '\0');
        for (std::size_t i = 0; i < g.rows; ++i) {
            char *row = g.data.data() + i * g.row_size;
            for (std::size_t c = 0; c < table.count; ++c) {
                const std::optional<std::string> &v = values[first + i][c];
                SQLLEN length = SQL_NULL_DATA;
                if (v) {
                    v->copy(row + g.at[c] + sizeof(SQLLEN), v->size());
                    length = static_cast<SQLLEN>(v->size());
                }
                std::memcpy(row + g.at[c], &length, sizeof length);
            }
        }
        groups.push_back(std::move(g));
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::vector<std::size_t> wider =
            width.empty() ? std::vector<std::size_t>(table.count, 16) : width;
        std::size_t row_bytes = 0;
        for (std::size_t c = 0; c < table.count; ++c) {
            const std::size_t n = values[i][c] ? values[i][c]->size() : 0;
            row_bytes += n + sizeof(SQLLEN);
            wider[c] = std::max(wider[c], round_width(n));
        }
        const std::size_t n = i - first + 1;
        if (n > 1 && n * row_size_of(wider) > 2 * (bytes + row_bytes) + 65536) {
            close(i);
            first = i;
            bytes = 0;
            wider.assign(table.count, 16);
            for (std::size_t c = 0; c < table.count; ++c)
                wider[c] = round_width(values[i][c] ? values[i][c]->size() : 0);
        }
        width = wider;
        bytes += row_bytes;
    }
    close(values.size());
    return groups;
}

// Leaves the reason in *why and returns status, so callers can end with it. The text is masked
// against link.text, which db_open therefore sets before its first possible failure.
int fail(const db_link &link, std::string *why, const std::string &text, int status)
{
    *why = masked(text, link.text);
    return status;
}

// A fresh statement with the query time-out; false when even that failed.
bool new_statement(const db_worker &w, statement *s, diagnosis *d)
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, w.dbc, &s->handle))) {
        *d = diagnose(SQL_HANDLE_DBC, w.dbc);
        s->handle = SQL_NULL_HSTMT;
        return false;
    }
    SQLSetStmtAttr(s->handle, SQL_ATTR_QUERY_TIMEOUT,
                   as_attribute(static_cast<SQLULEN>(w.timeout_s)), 0);
    return true;
}

// One statement run under the watch; true, or false with d.
bool run_watched(db_worker *w, SQLHSTMT handle, const std::function<SQLRETURN()> &call,
                 diagnosis *d)
{
    const watched watch(w, handle);
    const SQLRETURN r = call();
    if (SQL_SUCCEEDED(r) || r == SQL_NO_DATA)
        return true;
    *d = diagnose(SQL_HANDLE_STMT, handle);
    if (watch.cancelled())
        say_cancelled(*w, d);
    return false;
}

bool exec_direct(db_worker *w, const std::string &sql, diagnosis *d)
{
    statement s;
    if (!new_statement(*w, &s, d))
        return false;
    return run_watched(
        w, s.handle,
        [&] {
            return SQLExecDirect(
                s.handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
        },
        d);
}

// "INSERT INTO kesta_pass (id, ...) VALUES (?, ...), (?, ...)": the table's
// columns in order, rows tuples. A server runs one statement of a hundred
// rows in little more than the time of one row, and every SQL dialect kesta
// may meet takes the form.
std::string insert_of(const db_table &table, std::size_t rows)
{
    std::string sql = std::string("INSERT INTO ") + table.name + " (";
    std::string tuple = "(";
    for (std::size_t c = 0; c < table.count; ++c) {
        sql.append(c == 0 ? "" : ", ").append(table.columns[c].name);
        tuple += c == 0 ? "?" : ", ?";
    }
    sql += ") VALUES ";
    for (std::size_t r = 0; r < rows; ++r)
        sql.append(r == 0 ? "" : ", ").append(tuple).append(")");
    return sql;
}

// The table's INSERT of rows tuples, prepared once for the link.
SQLHSTMT prepared_insert(db_worker *w, const db_table &table, std::size_t rows, diagnosis *d)
{
    const auto key = std::make_pair(&table, rows);
    const auto found = w->prepared.find(key);
    if (found != w->prepared.end())
        return found->second;
    // Groups' odd ends make a statement each: a few are kept.
    if (w->prepared.size() > 16)
        free_statements(w);
    statement s;
    if (!new_statement(*w, &s, d))
        return SQL_NULL_HSTMT;
    std::string sql = insert_of(table, rows);
    // A driver may ask the server at once (psqlODBC does), and the server
    // may wait for a lock: watched as the execution is.
    if (!run_watched(
            w, s.handle,
            [&] { return SQLPrepare(s.handle, reinterpret_cast<SQLCHAR *>(&sql[0]), SQL_NTS); }, d))
        return SQL_NULL_HSTMT;
    w->prepared[key] = s.handle;
    const SQLHSTMT handle = s.handle;
    s.handle = SQL_NULL_HSTMT;
    return handle;
}

// Binds statement handle's tuples to the group's rows from row on, each
// parameter set sets_of rows further: row-wise, so one binding serves every
// set of the array.
bool bind_rows(const db_table &table, param_group &g, SQLHSTMT handle, std::size_t row,
               std::size_t tuples, std::size_t sets, diagnosis *d)
{
    SQLSetStmtAttr(handle, SQL_ATTR_PARAM_BIND_TYPE,
                   as_attribute(static_cast<SQLULEN>(tuples * g.row_size)), 0);
    SQLSetStmtAttr(handle, SQL_ATTR_PARAMSET_SIZE, as_attribute(static_cast<SQLULEN>(sets)), 0);
    const std::size_t columns = table.count;
    for (std::size_t t = 0; t < tuples; ++t)
        for (std::size_t c = 0; c < columns; ++c) {
            const bool integer = table.columns[c].integer;
            char *at = g.data.data() + (row + t) * g.row_size + g.at[c];
            const SQLRETURN bound = SQLBindParameter(
                handle, static_cast<SQLUSMALLINT>(t * columns + c + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                integer ? SQL_BIGINT : SQL_VARCHAR,
                integer ? bigint_digits : static_cast<SQLULEN>(g.width[c]), 0, at + sizeof(SQLLEN),
                static_cast<SQLLEN>(g.width[c]), reinterpret_cast<SQLLEN *>(at));
            if (!SQL_SUCCEEDED(bound)) {
                *d = diagnose(SQL_HANDLE_STMT, handle);
                return false;
            }
        }
    return true;
}

// Runs a prepared INSERT over sets parameter sets; every set must have gone
// in (a driver may go on past a refused one and say so only in the sets'
// statuses; SQLite's leaves them unset, and stops at a refused one).
bool execute_sets(db_worker *w, SQLHSTMT handle, std::size_t sets, diagnosis *d)
{
    std::vector<SQLUSMALLINT> statuses(sets, SQL_PARAM_UNUSED);
    SQLULEN processed = 0;
    if (sets > 1) {
        SQLSetStmtAttr(handle, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
        SQLSetStmtAttr(handle, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    }
    const bool ran = run_watched(
        w, handle, [&] { return SQLExecute(handle); }, d);
    SQLFreeStmt(handle, SQL_CLOSE);
    if (sets > 1) {
        SQLSetStmtAttr(handle, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(handle, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    }
    if (!ran)
        return false;
    if (sets <= 1)
        return true;
    bool all = processed == sets;
    for (const SQLUSMALLINT status : statuses)
        all = all && status != SQL_PARAM_ERROR && status != SQL_PARAM_DIAG_UNAVAILABLE;
    if (!all) {
        *d = diagnose(SQL_HANDLE_STMT, handle);
        if (d->state.empty())
            d->state = "HY000";
    }
    return all;
}

// The group's rows: statements of up to 1,400 parameters (below SQL
// Server's 2,100 and SQLite's 32,766), as many at once as the driver's
// parameter arrays take.
bool execute_group(db_worker *w, const db_table &table, param_group &g, diagnosis *d)
{
    const std::size_t tuples = std::min(g.rows, std::max<std::size_t>(1, 1400 / table.count));
    const std::size_t full = g.rows / tuples;
    std::size_t row = 0;
    if (full > 0) {
        const SQLHSTMT handle = prepared_insert(w, table, tuples, d);
        if (handle == SQL_NULL_HSTMT)
            return false;
        const std::size_t step = w->param_arrays ? full : 1;
        for (; row < full * tuples; row += step * tuples)
            if (!bind_rows(table, g, handle, row, tuples, step, d) ||
                !execute_sets(w, handle, step, d))
                return false;
    }
    if (row < g.rows) {
        const std::size_t rest = g.rows - row;
        const SQLHSTMT handle = prepared_insert(w, table, rest, d);
        if (handle == SQL_NULL_HSTMT || !bind_rows(table, g, handle, row, rest, 1, d) ||
            !execute_sets(w, handle, 1, d))
            return false;
    }
    return true;
}

// COUNT(*) of a query over one id; -1 when it could not be asked.
long long count_of(db_worker *w, const char *sql, const std::string &id, diagnosis *d)
{
    statement s;
    if (!new_statement(*w, &s, d))
        return -1;
    SQLLEN length = static_cast<SQLLEN>(id.size());
    SQLBIGINT n = -1;
    SQLLEN n_length = 0;
    if (!SQL_SUCCEEDED(SQLBindParameter(s.handle, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                        id.size(), 0, const_cast<char *>(id.data()),
                                        static_cast<SQLLEN>(id.size()), &length))) {
        *d = diagnose(SQL_HANDLE_STMT, s.handle);
        return -1;
    }
    const bool ran = run_watched(
        w, s.handle,
        [&] {
            SQLRETURN r = SQLExecDirect(
                s.handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
            if (SQL_SUCCEEDED(r))
                r = SQLFetch(s.handle);
            if (SQL_SUCCEEDED(r))
                r = SQLGetData(s.handle, 1, SQL_C_SBIGINT, &n, sizeof n, &n_length);
            return r == SQL_NO_DATA ? SQL_ERROR : r;
        },
        d);
    return ran ? n : -1;
}

// A fault that leaves the link in doubt: dropped, so the next try logs in
// afresh.
int wait_for_server(db_link *link, std::string *why, const diagnosis &d)
{
    *why = masked(d.text, link->text);
    // The next db_insert on this link answers "not connected" until db_open has run again.
    // link->text outlives the close.
    db_close(link);
    return db_wait;
}

// Whether the table or view exists, as the driver's catalogue says.
int object_exists(db_worker *w, const std::string &name, bool *exists, diagnosis *d)
{
    statement s;
    if (!new_statement(*w, &s, d))
        return -1;
    if (!run_watched(
            w, s.handle,
            [&] {
                return SQLTables(s.handle, nullptr, 0, nullptr, 0,
                                 reinterpret_cast<SQLCHAR *>(const_cast<char *>(name.c_str())),
                                 SQL_NTS, nullptr, 0);
            },
            d))
        return -1;
    *exists = false;
    while (SQL_SUCCEEDED(SQLFetch(s.handle))) {
        SQLCHAR found[256] = {0};
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(SQLGetData(s.handle, 3, SQL_C_CHAR, found, sizeof found, &length)) &&
            lower(reinterpret_cast<const char *>(found)) == lower(name))
            *exists = true;
    }
    return 0;
}

} // namespace

// What a job on the link's thread hands back.
struct job_answer {
    int status = db_ok;
    diagnosis d;
    std::string words;     // a status's own words, before the driver's
    bool in_doubt = false; // the link may be gone
};

struct db_batch {
    std::vector<param_group> passes;
    std::vector<param_group> checks;
    std::string first_id; // to ask the table whether a commit in doubt went in
    std::string only_id;  // a batch of one row: its id
    // Counted apart from the columns: a batch without checks has its seven columns and 0 rows, and
    // execute_rows then sends nothing.
    std::size_t rows = 0;
};

namespace {

// The login, on the link's thread: the driver's login time-out, then the
// server's own limits, every step under the login's one deadline.
void log_in(db_worker *w, const std::string &connection, job_answer *a)
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &w->env))) {
        w->env = SQL_NULL_HENV;
        a->status = db_unusable;
        a->words = "no ODBC driver manager";
        return;
    }
    SQLSetEnvAttr(w->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, w->env, &w->dbc))) {
        w->dbc = SQL_NULL_HDBC;
        a->status = db_unusable;
        a->words = "no ODBC connection handle";
        return;
    }
    const SQLPOINTER seconds = as_attribute(static_cast<SQLULEN>(w->timeout_s));
    SQLSetConnectAttr(w->dbc, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
    SQLSetConnectAttr(w->dbc, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    const SQLRETURN r = SQLDriverConnect(
        w->dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(connection.c_str())),
        SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        a->d = diagnose(SQL_HANDLE_DBC, w->dbc);
        const std::string words = lower(a->d.text);
        bool refused = !(starts(a->d.state, "08") || starts(a->d.state, "HYT"));
        for (const char *word : login_refused_words)
            if (words.find(word) != std::string::npos)
                refused = true;
        a->status = refused ? db_unusable : db_wait;
        return;
    }
    w->connected = true;
    SQLCHAR name[128] = {0};
    SQLSMALLINT name_length = 0;
    SQLGetInfo(w->dbc, SQL_DBMS_NAME, name, sizeof name, &name_length);
    w->dbms = reinterpret_cast<const char *>(name);
    // psqlODBC keeps no query time-out, and does not always hear SQLCancel
    // while a statement waits for a lock: the server keeps the limit
    // itself. SQLite's driver waits for a lock for 100 s unless told.
    diagnosis ignored;
    if (w->dbms == "PostgreSQL")
        exec_direct(w, "SET statement_timeout = " + std::to_string(1000LL * w->timeout_s),
                    &ignored);
    else if (w->dbms == "SQLite")
        exec_direct(w, "PRAGMA busy_timeout = " + std::to_string(1000LL * w->timeout_s), &ignored);
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(w->dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        a->d = diagnose(SQL_HANDLE_DBC, w->dbc);
        a->status = db_unusable;
        a->words = "the driver takes no transactions: ";
        return;
    }
    // A driver that takes parameter arrays says so by keeping the size.
    statement probe;
    SQLULEN size = 0;
    w->param_arrays =
        new_statement(*w, &probe, &ignored) &&
        SQL_SUCCEEDED(SQLSetStmtAttr(probe.handle, SQL_ATTR_PARAMSET_SIZE, as_attribute(2), 0)) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(probe.handle, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr)) &&
        size == 2;
}

// A batch in one transaction, on the link's thread.
void insert_batch(db_worker *w, db_batch *b, job_answer *a)
{
    bool in = true;
    for (param_group &g : b->passes)
        in = in && execute_group(w, pass_table, g, &a->d);
    for (param_group &g : b->checks)
        in = in && execute_group(w, check_table, g, &a->d);
    if (in) {
        SQLRETURN committed = SQL_ERROR;
        {
            const watched watch(w, SQL_NULL_HSTMT);
            committed = SQLEndTran(SQL_HANDLE_DBC, w->dbc, SQL_COMMIT);
        }
        if (SQL_SUCCEEDED(committed))
            return;
        // A commit whose answer was lost may have happened: asked later.
        a->d = diagnose(SQL_HANDLE_DBC, w->dbc);
        a->status = db_busy;
        return;
    }
    SQLEndTran(SQL_HANDLE_DBC, w->dbc, SQL_ROLLBACK);
    if (!about_the_data(a->d, w->dbms)) {
        a->status = db_wait;
        return;
    }
    if (b->rows > 1) {
        a->status = db_split;
        return;
    }
    // Refused for its data: the key's own (the row is in already, perhaps
    // from a run killed before its cursor moved) or another reason. The
    // table says which; a table that cannot be asked is the schema's fault.
    diagnosis probe;
    const long long present = count_of(w, probe_pass, b->only_id, &probe);
    const long long checks_there = present < 0 ? -1 : count_of(w, probe_check, b->only_id, &probe);
    SQLEndTran(SQL_HANDLE_DBC, w->dbc, SQL_ROLLBACK);
    if (present < 0 || checks_there < 0) {
        a->d = probe;
        a->status = db_wait;
    } else if (present > 0) {
        a->status = db_ok;
        a->words = "already in the table";
    } else {
        a->status = db_rejected;
    }
}

// The job posted on link, waited for; false with why when the link was
// given up.
bool on_link(db_link *link, const std::function<void(db_worker *)> &body, bool login,
             std::string *why)
{
    const std::shared_ptr<db_worker> w = link->worker;
    {
        const std::lock_guard<std::mutex> g(w->mutex);
        w->done = false;
        w->login_limit = login ? steady::now() + std::chrono::seconds(link->timeout_s)
                               : steady::time_point::max();
        w->job = [w, body] { body(w.get()); };
        w->changed.notify_all();
    }
    return wait_job(link, why);
}

} // namespace

int db_open(db_link *link, const std::string &connection, int timeout_s, std::string *why)
{
    db_close(link);
    link->text = connection;
    link->timeout_s = timeout_s;
    const std::string syntax = connection_syntax_error(connection);
    if (!syntax.empty())
        return fail(*link, why, "the connection string does not read: " + syntax, db_unusable);
    auto w = std::make_shared<db_worker>();
    w->timeout_s = timeout_s;
    if (quiet_thread([w] { serve(w); }, &w->thread, why) != 0)
        return db_wait;
    link->worker = w;
    auto a = std::make_shared<job_answer>();
    if (!on_link(
            link, [connection, a](db_worker *worker) { log_in(worker, connection, a.get()); }, true,
            why)) {
        *why = "the login: " + *why;
        return db_wait;
    }
    if (a->status != db_ok) {
        db_close(link);
        return fail(*link, why, a->words.empty() ? a->d.text : a->words + a->d.text, a->status);
    }
    link->connection = w->dbc;
    link->dbms = w->dbms;
    return db_ok;
}

void db_close(db_link *link)
{
    if (!link->worker)
        return;
    const std::shared_ptr<db_worker> w = link->worker;
    std::unique_lock<std::mutex> lock(w->mutex);
    w->closing = true;
    w->changed.notify_all();
    // A disconnect is a word to the server, unanswered; a driver that hangs
    // even there is left to its thread.
    if (w->changed.wait_for(lock, std::chrono::seconds(w->timeout_s), [&] { return w->ended; })) {
        lock.unlock();
        w->thread.join();
    } else {
        lock.unlock();
        w->thread.detach();
    }
    link->worker.reset();
    link->connection = nullptr;
}

// The name the driver gave at the last login; db_close leaves it as it is.
const std::string &db_dbms(const db_link &link)
{
    return link.dbms;
}

std::shared_ptr<db_batch> db_batch_of(const std::vector<const pass_row *> &rows)
{
    auto b = std::make_shared<db_batch>();
    b->passes = groups_of(pass_table, rows);
    b->checks = groups_of(check_table, rows);
    b->rows = rows.size();
    if (!rows.empty())
        b->first_id = rows.front()->id;
    if (rows.size() == 1)
        b->only_id = rows.front()->id;
    return b;
}

int db_send(db_link *link, const std::shared_ptr<db_batch> &batch)
{
    if (link->connection == nullptr)
        return db_wait;
    const std::shared_ptr<db_worker> w = link->worker;
    auto a = std::make_shared<job_answer>();
    link->sent = a;
    link->sent_batch = batch;
    const std::lock_guard<std::mutex> g(w->mutex);
    w->done = false;
    w->login_limit = steady::time_point::max();
    w->job = [w, batch, a] { insert_batch(w.get(), batch.get(), a.get()); };
    w->changed.notify_all();
    return db_ok;
}

int db_sent(db_link *link, std::string *why)
{
    const std::shared_ptr<job_answer> a = std::move(link->sent);
    const std::shared_ptr<db_batch> batch = std::move(link->sent_batch);
    if (!a || link->connection == nullptr)
        return fail(*link, why, "not connected", db_wait);
    std::string lost;
    const bool answered = wait_job(link, &lost);
    if (answered && a->status != db_busy) {
        if (a->status == db_wait)
            return wait_for_server(link, why, a->d);
        *why = a->words.empty() ? masked(a->d.text, link->text) : a->words;
        return a->status;
    }
    // No answer, or none to the commit: whether it went in is asked, not
    // guessed, once logged in afresh (one transaction: its first row says).
    const std::string doubt = answered ? masked(a->d.text, link->text) : lost;
    db_close(link);
    std::string ignored;
    if (batch->first_id.empty() || stop_requested() || (link->stopped && link->stopped()) ||
        db_open(link, link->text, link->timeout_s, &ignored) != db_ok) {
        *why = doubt;
        return db_wait;
    }
    auto present = std::make_shared<long long>(-1);
    auto d = std::make_shared<diagnosis>();
    const std::string id = batch->first_id;
    if (!on_link(
            link,
            [present, d, id](db_worker *w) {
                *present = count_of(w, probe_pass, id, d.get());
                SQLEndTran(SQL_HANDLE_DBC, w->dbc, SQL_ROLLBACK);
            },
            false, &ignored) ||
        *present < 0) {
        *why = doubt;
        return db_wait;
    }
    if (*present > 0)
        return db_ok;
    *why = doubt;
    return db_wait;
}

int db_insert(db_link *link, const std::vector<const pass_row *> &rows, std::string *why)
{
    if (db_send(link, db_batch_of(rows)) != db_ok)
        return fail(*link, why, "not connected", db_wait);
    return db_sent(link, why);
}

namespace {

// kesta's own SQL (the schema's), run on the link's thread under the
// statement's watch: db_ok, or db_wait with the driver's words.
int own_sql(db_link *link, const std::function<bool(db_worker *, diagnosis *)> &body,
            std::string *why)
{
    if (link->connection == nullptr)
        return fail(*link, why, "not connected", db_wait);
    auto a = std::make_shared<job_answer>();
    if (!on_link(
            link, [a, body](db_worker *w) { a->status = body(w, &a->d) ? db_ok : db_wait; }, false,
            why))
        return db_wait;
    if (a->status != db_ok)
        return fail(*link, why, a->d.text, a->status);
    return db_ok;
}

} // namespace

int db_execute(db_link *link, const std::string &sql, std::string *why)
{
    return own_sql(
        link, [sql](db_worker *w, diagnosis *d) { return exec_direct(w, sql, d); }, why);
}

int db_query(db_link *link, const std::string &sql, std::vector<std::vector<std::string>> *rows,
             std::string *why)
{
    rows->clear();
    // What the link's thread fills in, alive as long as that thread may be.
    auto got_rows = std::make_shared<std::vector<std::vector<std::string>>>();
    const int status = own_sql(
        link,
        [sql, got_rows](db_worker *w, diagnosis *d) {
            std::vector<std::vector<std::string>> *rows = got_rows.get();
            statement s;
            if (!new_statement(*w, &s, d))
                return false;
            SQLSMALLINT columns = 0;
            if (!run_watched(
                    w, s.handle,
                    [&] {
                        return SQLExecDirect(
                            s.handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                            static_cast<SQLINTEGER>(sql.size()));
                    },
                    d))
                return false;
            if (!SQL_SUCCEEDED(SQLNumResultCols(s.handle, &columns))) {
                *d = diagnose(SQL_HANDLE_STMT, s.handle);
                return false;
            }
            for (SQLRETURN r = SQLFetch(s.handle); SQL_SUCCEEDED(r); r = SQLFetch(s.handle)) {
                std::vector<std::string> row;
                for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                    // A long text comes in pieces, each ending in its NUL.
                    std::string value;
                    char piece[1024];
                    SQLLEN length = 0;
                    for (;;) {
                        const SQLRETURN got =
                            SQLGetData(s.handle, c, SQL_C_CHAR, piece, sizeof piece, &length);
                        if (!SQL_SUCCEEDED(got) || length == SQL_NULL_DATA)
                            break;
                        const std::size_t n =
                            length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof piece)
                                ? sizeof piece - 1
                                : static_cast<std::size_t>(length);
                        value.append(piece, n);
                        if (got != SQL_SUCCESS_WITH_INFO)
                            break;
                    }
                    row.push_back(value);
                }
                rows->push_back(row);
            }
            return true;
        },
        why);
    if (status == db_ok)
        *rows = std::move(*got_rows);
    return status;
}

int db_has_table(db_link *link, const std::string &name, bool *exists, std::string *why)
{
    *exists = false;
    auto found = std::make_shared<bool>(false);
    const int status = own_sql(
        link,
        [name, found](db_worker *w, diagnosis *d) {
            return object_exists(w, name, found.get(), d) == 0;
        },
        why);
    *exists = *found;
    return status;
}

int db_end(db_link *link, bool commit, std::string *why)
{
    return own_sql(
        link,
        [commit](db_worker *w, diagnosis *d) {
            if (SQL_SUCCEEDED(
                    SQLEndTran(SQL_HANDLE_DBC, w->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK)))
                return true;
            *d = diagnose(SQL_HANDLE_DBC, w->dbc);
            return false;
        },
        why);
}

void db_autocommit(db_link *link, bool on)
{
    std::string ignored;
    own_sql(
        link,
        [on](db_worker *w, diagnosis *) {
            SQLSetConnectAttr(w->dbc, SQL_ATTR_AUTOCOMMIT,
                              as_attribute(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
            return true;
        },
        &ignored);
}

std::string db_words(const db_link &link, short type, void *handle)
{
    return masked(diagnose(type, handle).text, link.text);
}
