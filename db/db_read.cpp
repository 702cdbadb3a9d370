// The records of kesta_pass read back for --summary: the filters in the
// WHERE, a page of rows to a statement from where the last page ended (by
// started and id, which every dialect kesta knows compares and sorts), each
// page fetched in blocks of rows bound column-wise. A thread of its own
// fetches while the summary counts what came before.
#include "db_read.h"

#include "connection.h"
#include "db.h"
#include "odbc_handles.h"
#include "spool.h"
#include "text_escape.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A record is a few kilobytes; the buffer widens for a longer one, up to
// what the summary takes for a record at all (a longer row comes cut, and
// the summary names it).
constexpr SQLLEN first_width = 8192;
constexpr SQLLEN widest = (1 << 20) + 1;
// The bytes a block of rows' records may take.
constexpr SQLLEN block_bytes = 4 << 20;
// started and id as the driver gives them as text.
constexpr SQLLEN key_width = 64;

// One column's placeholder for the dialect: PostgreSQL is given the type.
std::string placeholder(bool postgresql, const char *type)
{
    return postgresql ? std::string("CAST(? AS ") + type + ")" : std::string("?");
}

void any_of(const char *column, const std::vector<std::string> &wanted, page_query *q,
            std::string *where)
{
    if (wanted.empty())
        return;
    std::string list;
    for (const std::string &value : wanted) {
        list += list.empty() ? "?" : ", ?";
        q->params.push_back(value);
    }
    where->append(where->empty() ? " WHERE " : " AND ")
        .append(column)
        .append(" IN (")
        .append(list)
        .append(")");
}

using statement = odbc_statement;

// What one page's statement ended with.
enum class page_end { more, last, wider, stopped, failed };

// The columns of a block of rows, bound column-wise.
struct block {
    SQLULEN rows = 0;
    SQLLEN width = first_width;
    std::vector<char> started;
    std::vector<char> id;
    std::vector<char> record;
    std::vector<SQLLEN> started_length;
    std::vector<SQLLEN> id_length;
    std::vector<SQLLEN> record_length;
    SQLULEN fetched = 0;

    void size_for(SQLLEN record_width)
    {
        width = record_width;
        rows = static_cast<SQLULEN>(std::clamp<SQLLEN>(block_bytes / width, 1, 512));
        started.assign(rows * key_width, '\0');
        id.assign(rows * key_width, '\0');
        record.assign(rows * static_cast<std::size_t>(width), '\0');
        started_length.assign(rows, 0);
        id_length.assign(rows, 0);
        record_length.assign(rows, 0);
    }
};

std::string text_at(const std::vector<char> &column, SQLLEN width, SQLULEN row, SQLLEN length)
{
    if (length == SQL_NULL_DATA)
        return "";
    const SQLLEN shown = std::min(length == SQL_NO_TOTAL ? width - 1 : length, width - 1);
    return std::string(column.data() + row * static_cast<std::size_t>(width),
                       static_cast<std::size_t>(shown));
}

// Records on their way from the fetching thread to the summary's, a
// bounded number of batches at a time.
struct handoff {
    static constexpr std::size_t batch_rows = 256;
    static constexpr std::size_t batches_kept = 8;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::string>> batches;
    std::vector<std::string> filling;
    bool done = false;    // the fetching ended (status, why)
    bool stopped = false; // the summary wants no more
    int status = 0;
    std::string why;

    // false once the summary wants no more.
    bool give(std::string record)
    {
        filling.push_back(std::move(record));
        return filling.size() < batch_rows || pass_on();
    }

    bool pass_on()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopped || batches.size() < batches_kept; });
        if (!filling.empty())
            batches.push_back(std::move(filling));
        filling.clear();
        changed.notify_all();
        return !stopped;
    }

    void end(int end_status, const std::string &reason)
    {
        pass_on();
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        status = end_status;
        why = reason;
        changed.notify_all();
    }

    // The next batch; false at the end.
    bool next(std::vector<std::string> *batch)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done || !batches.empty(); });
        if (batches.empty())
            return false;
        *batch = std::move(batches.front());
        batches.pop_front();
        changed.notify_all();
        return true;
    }

    void stop()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    }
};

// One page: its statement run and its rows given on; after is left at the
// last row given.
page_end read_page(const db_link &link, const summary_options &options, handoff *take, block *b,
                   std::vector<std::string> *after, std::string *why)
{
    page_query q = database_query(db_dbms(link), options, after->empty() ? nullptr : after);
    statement s;
    const SQLHDBC dbc = static_cast<SQLHDBC>(link.connection);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s.handle))) {
        s.handle = SQL_NULL_HSTMT;
        *why = db_words(link, SQL_HANDLE_DBC, dbc);
        return page_end::failed;
    }
    SQLSetStmtAttr(s.handle, SQL_ATTR_QUERY_TIMEOUT,
                   as_attribute(static_cast<SQLULEN>(link.timeout_s)), 0);
    std::vector<SQLLEN> lengths(q.params.size());
    for (std::size_t i = 0; i < q.params.size(); ++i) {
        lengths[i] = static_cast<SQLLEN>(q.params[i].size());
        if (!SQL_SUCCEEDED(SQLBindParameter(s.handle, static_cast<SQLUSMALLINT>(i + 1),
                                            SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                            std::max<SQLULEN>(1, q.params[i].size()), 0,
                                            &q.params[i][0], lengths[i], &lengths[i]))) {
            *why = db_words(link, SQL_HANDLE_STMT, s.handle);
            return page_end::failed;
        }
    }
    SQLSetStmtAttr(s.handle, SQL_ATTR_ROW_BIND_TYPE, as_attribute(SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(s.handle, SQL_ATTR_ROW_ARRAY_SIZE, as_attribute(b->rows), 0);
    SQLSetStmtAttr(s.handle, SQL_ATTR_ROWS_FETCHED_PTR, &b->fetched, 0);
    if (!SQL_SUCCEEDED(SQLExecDirect(s.handle, reinterpret_cast<SQLCHAR *>(&q.sql[0]), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLBindCol(s.handle, 1, SQL_C_CHAR, b->started.data(), key_width,
                                  b->started_length.data())) ||
        !SQL_SUCCEEDED(
            SQLBindCol(s.handle, 2, SQL_C_CHAR, b->id.data(), key_width, b->id_length.data())) ||
        !SQL_SUCCEEDED(SQLBindCol(s.handle, 3, SQL_C_CHAR, b->record.data(), b->width,
                                  b->record_length.data()))) {
        *why = db_words(link, SQL_HANDLE_STMT, s.handle);
        return page_end::failed;
    }
    long long rows = 0;
    for (;;) {
        b->fetched = 0;
        const SQLRETURN r = SQLFetch(s.handle);
        if (r == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(r)) {
            *why = db_words(link, SQL_HANDLE_STMT, s.handle);
            return page_end::failed;
        }
        for (SQLULEN i = 0; i < b->fetched; ++i) {
            const SQLLEN length = b->record_length[i];
            const bool cut = length == SQL_NO_TOTAL || length >= b->width;
            if (cut && b->width < widest) {
                // Read again from the row before, with room for this one.
                const SQLLEN wanted = length == SQL_NO_TOTAL ? 2 * b->width : length + 1;
                b->size_for(std::min(widest, std::max(wanted, 2 * b->width)));
                return page_end::wider;
            }
            if (!take->give(text_at(b->record, b->width, i, length)))
                return page_end::stopped;
            *after = {text_at(b->started, key_width, i, b->started_length[i]),
                      text_at(b->id, key_width, i, b->id_length[i])};
            ++rows;
        }
    }
    return rows < database_page_rows ? page_end::last : page_end::more;
}

// Every page, on the fetching thread.
void fetch_all(const db_link &link, const summary_options &options, handoff *take)
{
    block b;
    b.size_for(first_width);
    std::vector<std::string> after;
    std::string why;
    page_end end = page_end::more;
    while (end == page_end::more || end == page_end::wider)
        end = read_page(link, options, take, &b, &after, &why);
    SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(link.connection), SQL_ROLLBACK);
    take->end(end == page_end::failed ? -1 : 0, why);
}

int read_records(const std::string &argument, int timeout_s, const summary_options &options,
                 const record_source::take_function &take, std::string *why)
{
    std::string connection;
    std::string note; // said once, when the source was made
    if (connection_from_argument(argument, &connection, &note, why) != 0)
        return -1;
    db_link link;
    if (db_open(&link, connection, timeout_s, why) != db_ok)
        return -1;
    handoff records;
    std::thread fetching;
    if (quiet_thread([&] { fetch_all(link, options, &records); }, &fetching, why) != 0) {
        db_close(&link);
        return -1;
    }
    std::vector<std::string> batch;
    bool taking = true;
    while (taking && records.next(&batch))
        for (const std::string &record : batch)
            if (!take(record)) {
                taking = false;
                records.stop();
                break;
            }
    fetching.join();
    db_close(&link);
    if (!taking)
        return 0;
    *why = records.why;
    return records.status;
}

} // namespace

page_query database_query(const std::string &dbms, const summary_options &options,
                          const std::vector<std::string> *after)
{
    const bool postgresql = dbms == "PostgreSQL";
    const std::string time = placeholder(postgresql, "timestamptz");
    page_query q;
    std::string where;
    if (!options.since.empty()) {
        where += " WHERE started >= " + time;
        q.params.push_back(options.since);
    }
    if (!options.until.empty()) {
        where += (where.empty() ? " WHERE started <= " : " AND started <= ") + time;
        q.params.push_back(options.until);
    }
    any_of("station", options.stations, &q, &where);
    any_of("serial", options.serials, &q, &where);
    any_of("host", options.hosts, &q, &where);
    any_of("operator", options.operators, &q, &where);
    if (after != nullptr) {
        // started >= first, so an index on started (or on a filter's column
        // and started) finds where the page begins.
        where.append(where.empty() ? " WHERE " : " AND ")
            .append("started >= " + time + " AND (started > " + time + " OR id > " +
                    placeholder(postgresql, "uuid") + ")");
        q.params.insert(q.params.end(), {(*after)[0], (*after)[0], (*after)[1]});
    }
    q.sql = "SELECT started, id, record FROM kesta_pass" + where + " ORDER BY started, id LIMIT " +
            std::to_string(database_page_rows);
    return q;
}

record_source database_records(const std::string &argument, int timeout_s)
{
    std::string connection;
    std::string note;
    std::string ignored;
    connection_from_argument(argument, &connection, &note, &ignored);
    if (!note.empty())
        std::fprintf(stderr, "kesta: %s\n", shown_controls(note).c_str());
    record_source source;
    source.name = "the database " + masked(argument, connection);
    source.read = [argument, timeout_s](const summary_options &options,
                                        const record_source::take_function &take,
                                        std::string *why) {
        return read_records(argument, timeout_s, options, take, why);
    };
    return source;
}
