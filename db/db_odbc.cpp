// The database through ODBC: unixODBC on POSIX, odbc32 on Windows, the same
// calls. Every value goes as text in a parameter (the server casts it to its
// column's type), many rows to a statement.
#include "db.h"

#include "connection.h"
#include "spool.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr char probe_pass[] = "SELECT COUNT(*) FROM kesta_pass WHERE id = ?";
constexpr char probe_check[] = "SELECT COUNT(*) FROM kesta_check WHERE pass_id = ?";

// Words of a driver that mean the server answered and refused the login,
// whatever SQLSTATE it gave (psqlODBC gives 08001 for these too).
const char *const login_refused_words[] = {
    "authentication failed", "password",      "pg_hba.conf",       "does not exist",
    "login failed",          "access denied", "permission denied",
};

struct diagnosis {
    std::string state; // the first record's SQLSTATE
    SQLINTEGER native = 0;
    std::string text; // every record's message, on one line
};

diagnosis diagnose(SQLSMALLINT type, SQLHANDLE handle)
{
    diagnosis d;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLCHAR message[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN r =
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(r))
            break;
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

bool starts(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether a statement's failure is about the row's data (a constraint, a
// value its column cannot take), as opposed to the server, the line or the
// schema, which a later try may find mended.
bool about_the_data(const diagnosis &d, const std::string &dbms)
{
    if (starts(d.state, "22") || starts(d.state, "23"))
        return true;
    // SQLite's driver says HY000 for all; its own code follows:
    // SQLITE_TOOBIG, SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_RANGE.
    if (dbms == "SQLite" && d.state == "HY000")
        return d.native == 18 || d.native == 19 || d.native == 20 || d.native == 25;
    return false;
}

} // namespace

struct db_watch {
    std::mutex mutex;
    std::condition_variable changed;
    SQLHSTMT running = SQL_NULL_HSTMT;
    std::chrono::steady_clock::time_point deadline{};
    bool cancelled = false; // the running statement was cancelled
    bool closing = false;
    std::thread thread;
};

namespace {

void watch_statements(db_watch *w)
{
    std::unique_lock<std::mutex> lock(w->mutex);
    while (!w->closing) {
        if (w->running == SQL_NULL_HSTMT || w->cancelled) {
            w->changed.wait(lock);
            continue;
        }
        const SQLHSTMT running = w->running;
        if (w->changed.wait_until(lock, w->deadline) == std::cv_status::timeout &&
            w->running == running && !w->cancelled) {
            // ODBC lets another thread cancel a statement that runs.
            SQLCancel(running);
            w->cancelled = true;
        }
    }
}

void start_watch(db_link *link)
{
    link->watch = std::make_shared<db_watch>();
    db_watch *w = link->watch.get();
    // Without a thread the statements go unwatched, under the driver's own
    // time-out alone.
    std::string why;
    if (quiet_thread([w] { watch_statements(w); }, &link->watch->thread, &why) != 0)
        link->watch.reset();
}

void stop_watch(db_link *link)
{
    if (!link->watch)
        return;
    {
        const std::lock_guard<std::mutex> g(link->watch->mutex);
        link->watch->closing = true;
        link->watch->changed.notify_all();
    }
    link->watch->thread.join();
    link->watch.reset();
}

// A statement's run under the watch: begun before it is executed, ended
// after; whether the watch cancelled it.
struct watched {
    db_watch *w;
    watched(const db_link &link, SQLHSTMT handle) : w(link.watch.get())
    {
        if (w == nullptr)
            return;
        const std::lock_guard<std::mutex> g(w->mutex);
        w->running = handle;
        w->cancelled = false;
        w->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(link.timeout_s);
        w->changed.notify_all();
    }
    watched(const watched &) = delete;
    watched &operator=(const watched &) = delete;
    ~watched()
    {
        if (w == nullptr)
            return;
        const std::lock_guard<std::mutex> g(w->mutex);
        w->running = SQL_NULL_HSTMT;
        w->changed.notify_all();
    }
    bool cancelled() const
    {
        if (w == nullptr)
            return false;
        const std::lock_guard<std::mutex> g(w->mutex);
        return w->cancelled;
    }
};

// The words for a statement the watch cancelled.
void say_cancelled(const db_link &link, diagnosis *d)
{
    d->text = "no answer within " + std::to_string(link.timeout_s) + " s (" + d->text + ")";
}

struct statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    statement() = default;
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    ~statement()
    {
        if (handle != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

// The most characters a BIGINT takes: its sign and 19 digits.
constexpr SQLULEN bigint_digits = 20;

// One column of parameters for n rows, bound column-wise as text.
struct param_column {
    bool integer = false;
    SQLLEN width = 1;
    std::vector<char> data;
    std::vector<SQLLEN> lengths;
};

struct param_table {
    std::vector<param_column> columns;
    std::size_t rows = 0;
};

void set_column(param_column *column, const std::vector<std::optional<std::string>> &values)
{
    std::size_t width = 1;
    for (const auto &v : values)
        if (v)
            width = std::max(width, v->size() + 1);
    column->width = static_cast<SQLLEN>(width);
    column->data.assign(width * values.size(), '\0');
    column->lengths.assign(values.size(), SQL_NULL_DATA);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i]) {
            std::memcpy(column->data.data() + i * width, values[i]->data(), values[i]->size());
            column->lengths[i] = static_cast<SQLLEN>(values[i]->size());
        }
}

// "INSERT INTO kesta_pass (id, run, ...)": the table's columns in order.
std::string insert_head(const db_table &table)
{
    std::string head = std::string("INSERT INTO ") + table.name + " (";
    for (std::size_t c = 0; c < table.count; ++c)
        head.append(c == 0 ? "" : ", ").append(table.columns[c].name);
    return head + ")";
}

// The table's parameters for rows: a row for each pass, or for each check.
param_table params_of(const db_table &table, const std::vector<const pass_row *> &rows)
{
    param_table t;
    std::vector<std::vector<std::optional<std::string>>> cols(table.count);
    const auto add = [&](const pass_row &r, const check_row *check) {
        for (std::size_t c = 0; c < table.count; ++c)
            cols[c].push_back(table.columns[c].value(r, check));
        ++t.rows;
    };
    for (const pass_row *r : rows) {
        if (!table.of_checks)
            add(*r, nullptr);
        else
            for (const check_row &check : r->checks)
                add(*r, &check);
    }
    t.columns.resize(table.count);
    for (std::size_t c = 0; c < table.count; ++c) {
        t.columns[c].integer = table.columns[c].integer;
        set_column(&t.columns[c], cols[c]);
    }
    return t;
}

// An attribute's integer value as ODBC takes it: in the pointer's place.
SQLPOINTER as_attribute(SQLULEN value)
{
    return reinterpret_cast<SQLPOINTER>(value); // NOLINT(performance-no-int-to-ptr)
}

SQLHDBC dbc_of(const db_link &link)
{
    return static_cast<SQLHDBC>(link.connection);
}

int fail(const db_link &link, std::string *why, const std::string &text, int status)
{
    *why = masked(text, link.text);
    return status;
}

// A fresh statement with the query time-out; false when even that failed.
bool new_statement(const db_link &link, statement *s, diagnosis *d)
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_of(link), &s->handle))) {
        *d = diagnose(SQL_HANDLE_DBC, dbc_of(link));
        s->handle = SQL_NULL_HSTMT;
        return false;
    }
    SQLSetStmtAttr(s->handle, SQL_ATTR_QUERY_TIMEOUT,
                   as_attribute(static_cast<SQLULEN>(link.timeout_s)), 0);
    return true;
}

// Runs an INSERT for every row of params, many rows to a statement
// ("VALUES (?, ...), (?, ...), ..."): a server runs one statement of a
// hundred rows in little more than the time of one row, and every SQL
// dialect kesta may meet takes the form. true, or false with d.
bool execute_rows(const db_link &link, const std::string &head, param_table &params, diagnosis *d)
{
    const std::size_t columns = params.columns.size();
    // 1,400 parameters at most to a statement: below SQL Server's 2,100
    // and SQLite's 32,766.
    const std::size_t per_statement = std::max<std::size_t>(1, 1400 / columns);
    std::string tuple = "(";
    for (std::size_t c = 0; c < columns; ++c)
        tuple += c == 0 ? "?" : ", ?";
    tuple += ")";
    statement s;
    std::size_t prepared_rows = 0;
    for (std::size_t first = 0; first < params.rows; first += per_statement) {
        const std::size_t rows = std::min(per_statement, params.rows - first);
        if (rows != prepared_rows) {
            if (s.handle != SQL_NULL_HSTMT) {
                SQLFreeHandle(SQL_HANDLE_STMT, s.handle);
                s.handle = SQL_NULL_HSTMT;
            }
            if (!new_statement(link, &s, d))
                return false;
            std::string sql = head;
            for (std::size_t r = 0; r < rows; ++r)
                sql += (r == 0 ? " VALUES " : ", ") + tuple;
            // A driver may ask the server at once (psqlODBC does), and the
            // server may wait for a lock: watched as the execution is.
            const watched watch(link, s.handle);
            if (!SQL_SUCCEEDED(
                    SQLPrepare(s.handle, reinterpret_cast<SQLCHAR *>(&sql[0]), SQL_NTS))) {
                *d = diagnose(SQL_HANDLE_STMT, s.handle);
                if (watch.cancelled())
                    say_cancelled(link, d);
                return false;
            }
            prepared_rows = rows;
        }
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < columns; ++c) {
                param_column &col = params.columns[c];
                const std::size_t row = first + r;
                const SQLRETURN bound = SQLBindParameter(
                    s.handle, static_cast<SQLUSMALLINT>(r * columns + c + 1), SQL_PARAM_INPUT,
                    SQL_C_CHAR, col.integer ? SQL_BIGINT : SQL_VARCHAR,
                    col.integer ? bigint_digits : static_cast<SQLULEN>(col.width), 0,
                    col.data.data() + row * col.width, col.width, &col.lengths[row]);
                if (!SQL_SUCCEEDED(bound)) {
                    *d = diagnose(SQL_HANDLE_STMT, s.handle);
                    return false;
                }
            }
        const watched watch(link, s.handle);
        const SQLRETURN r = SQLExecute(s.handle);
        if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
            *d = diagnose(SQL_HANDLE_STMT, s.handle);
            if (watch.cancelled())
                say_cancelled(link, d);
            return false;
        }
        SQLFreeStmt(s.handle, SQL_CLOSE);
    }
    return true;
}

// COUNT(*) of a query over one id; -1 when it could not be asked.
long long count_of(const db_link &link, const char *sql, const std::string &id, diagnosis *d)
{
    statement s;
    if (!new_statement(link, &s, d))
        return -1;
    SQLLEN length = static_cast<SQLLEN>(id.size());
    SQLBIGINT n = -1;
    SQLLEN n_length = 0;
    const watched watch(link, s.handle);
    if (!SQL_SUCCEEDED(SQLBindParameter(s.handle, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                        id.size(), 0, const_cast<char *>(id.data()),
                                        static_cast<SQLLEN>(id.size()), &length)) ||
        !SQL_SUCCEEDED(SQLExecDirect(s.handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)),
                                     SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(s.handle)) ||
        !SQL_SUCCEEDED(SQLGetData(s.handle, 1, SQL_C_SBIGINT, &n, sizeof n, &n_length))) {
        *d = diagnose(SQL_HANDLE_STMT, s.handle);
        if (watch.cancelled())
            say_cancelled(link, d);
        return -1;
    }
    return n;
}

void end_transaction(const db_link &link, SQLSMALLINT how)
{
    SQLEndTran(SQL_HANDLE_DBC, dbc_of(link), how);
}

// A fault that leaves the link in doubt: dropped, so the next try logs in
// afresh.
int wait_for_server(db_link *link, std::string *why, const diagnosis &d)
{
    *why = masked(d.text, link->text);
    db_close(link);
    return db_wait;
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
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return fail(*link, why, "no ODBC driver manager", db_unusable);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return fail(*link, why, "no ODBC connection handle", db_unusable);
    }
    const SQLPOINTER seconds = as_attribute(static_cast<SQLULEN>(timeout_s));
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
    SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    const SQLRETURN r = SQLDriverConnect(
        dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(connection.c_str())), SQL_NTS,
        out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        const diagnosis d = diagnose(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        const std::string words = lower(d.text);
        bool refused = !(starts(d.state, "08") || starts(d.state, "HYT"));
        for (const char *w : login_refused_words)
            if (words.find(w) != std::string::npos)
                refused = true;
        return fail(*link, why, d.text, refused ? db_unusable : db_wait);
    }
    link->environment = env;
    link->connection = dbc;
    start_watch(link);
    SQLCHAR name[128] = {0};
    SQLSMALLINT name_length = 0;
    SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &name_length);
    link->dbms = reinterpret_cast<const char *>(name);
    // psqlODBC keeps no query time-out, and does not always hear SQLCancel
    // while a statement waits for a lock: the server keeps the limit itself.
    if (link->dbms == "PostgreSQL") {
        statement s;
        diagnosis ignored;
        const std::string limit = "SET statement_timeout = " + std::to_string(1000LL * timeout_s);
        if (new_statement(*link, &s, &ignored))
            SQLExecDirect(s.handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(limit.c_str())),
                          SQL_NTS);
    }
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        const diagnosis d = diagnose(SQL_HANDLE_DBC, dbc);
        db_close(link);
        return fail(*link, why, "the driver takes no transactions: " + d.text, db_unusable);
    }
    return db_ok;
}

void db_close(db_link *link)
{
    stop_watch(link);
    if (link->connection != nullptr) {
        SQLDisconnect(dbc_of(*link));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_of(*link));
        link->connection = nullptr;
    }
    if (link->environment != nullptr) {
        SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(link->environment));
        link->environment = nullptr;
    }
}

const std::string &db_dbms(const db_link &link)
{
    return link.dbms;
}

int db_insert(db_link *link, const std::vector<const pass_row *> &rows, std::string *why)
{
    if (link->connection == nullptr)
        return fail(*link, why, "not connected", db_wait);
    param_table passes = params_of(pass_table, rows);
    param_table checks = params_of(check_table, rows);
    diagnosis d;
    if (execute_rows(*link, insert_head(pass_table), passes, &d) &&
        execute_rows(*link, insert_head(check_table), checks, &d)) {
        if (SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_of(*link), SQL_COMMIT)))
            return db_ok;
        // A commit whose answer was lost may have happened: the next try
        // finds the id in the table.
        return wait_for_server(link, why, diagnose(SQL_HANDLE_DBC, dbc_of(*link)));
    }
    end_transaction(*link, SQL_ROLLBACK);
    if (!about_the_data(d, link->dbms))
        return wait_for_server(link, why, d);
    if (rows.size() > 1)
        return fail(*link, why, d.text, db_split);
    // Refused for its data: the key's own (the row is in already, perhaps
    // from a run killed before its cursor moved) or another reason. The
    // table says which; a table that cannot be asked is the schema's fault.
    diagnosis probe;
    const long long present = count_of(*link, probe_pass, rows.front()->id, &probe);
    const long long checks_there =
        present < 0 ? -1 : count_of(*link, probe_check, rows.front()->id, &probe);
    end_transaction(*link, SQL_ROLLBACK);
    if (present < 0 || checks_there < 0)
        return wait_for_server(link, why, probe);
    if (present > 0) {
        *why = db_already_there;
        return db_ok;
    }
    return fail(*link, why, d.text, db_rejected);
}

namespace {

// A statement for kesta's own SQL (the schema's), or db_wait with why.
int own_statement(const db_link &link, statement *s, std::string *why)
{
    diagnosis d;
    if (link.connection == nullptr)
        return fail(link, why, "not connected", db_wait);
    if (!new_statement(link, s, &d))
        return fail(link, why, d.text, db_wait);
    return db_ok;
}

// A statement of kesta's own that failed: db_wait with the driver's words.
int own_failure(const db_link &link, const statement &s, const watched &watch, std::string *why)
{
    diagnosis d = diagnose(SQL_HANDLE_STMT, s.handle);
    if (watch.cancelled())
        say_cancelled(link, &d);
    return fail(link, why, d.text, db_wait);
}

} // namespace

int db_execute(db_link *link, const std::string &sql, std::string *why)
{
    statement s;
    if (own_statement(*link, &s, why) != db_ok)
        return db_wait;
    const watched watch(*link, s.handle);
    const SQLRETURN r =
        SQLExecDirect(s.handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                      static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA)
        return own_failure(*link, s, watch, why);
    return db_ok;
}

int db_query(db_link *link, const std::string &sql, std::vector<std::vector<std::string>> *rows,
             std::string *why)
{
    rows->clear();
    statement s;
    if (own_statement(*link, &s, why) != db_ok)
        return db_wait;
    const watched watch(*link, s.handle);
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(s.handle,
                                     reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                                     static_cast<SQLINTEGER>(sql.size()))) ||
        !SQL_SUCCEEDED(SQLNumResultCols(s.handle, &columns)))
        return own_failure(*link, s, watch, why);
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
    return db_ok;
}

int db_has_table(db_link *link, const std::string &name, bool *exists, std::string *why)
{
    *exists = false;
    statement s;
    if (own_statement(*link, &s, why) != db_ok)
        return db_wait;
    const watched watch(*link, s.handle);
    if (!SQL_SUCCEEDED(SQLTables(s.handle, nullptr, 0, nullptr, 0,
                                 reinterpret_cast<SQLCHAR *>(const_cast<char *>(name.c_str())),
                                 SQL_NTS, nullptr, 0)))
        return own_failure(*link, s, watch, why);
    // The name is a pattern to the catalogue ('_' any character): the
    // exact one is looked for among what it found.
    while (SQL_SUCCEEDED(SQLFetch(s.handle))) {
        SQLCHAR found[256] = {0};
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(SQLGetData(s.handle, 3, SQL_C_CHAR, found, sizeof found, &length)) &&
            lower(reinterpret_cast<const char *>(found)) == lower(name))
            *exists = true;
    }
    return db_ok;
}

int db_end(db_link *link, bool commit, std::string *why)
{
    if (link->connection == nullptr)
        return fail(*link, why, "not connected", db_wait);
    if (!SQL_SUCCEEDED(
            SQLEndTran(SQL_HANDLE_DBC, dbc_of(*link), commit ? SQL_COMMIT : SQL_ROLLBACK)))
        return fail(*link, why, diagnose(SQL_HANDLE_DBC, dbc_of(*link)).text, db_wait);
    return db_ok;
}

void db_autocommit(db_link *link, bool on)
{
    if (link->connection != nullptr)
        SQLSetConnectAttr(dbc_of(*link), SQL_ATTR_AUTOCOMMIT,
                          as_attribute(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
}

std::string db_words(const db_link &link, short type, void *handle)
{
    return masked(diagnose(type, handle).text, link.text);
}
