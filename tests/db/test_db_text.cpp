// The database's plain text work: connection strings and their passwords,
// record ids, records read into rows.
#include "connection.h"
#include "db_row.h"
#include "uuid7.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// A driver's message, the connection string whose password it may repeat, and the message as it
// may be shown.
struct mask_case {
    const char *connection;
    const char *message;
    const char *shown;
};

TEST(db_connection, passwords_are_masked_in_every_form_a_driver_reads)
{
    // What is hidden is the value as the driver would read it. Unbraced, the value ends at the
    // first ';', so of "p;w" only the p is masked; in braces the ';' belongs to it and the whole
    // goes. A doubled "}}" is looked for as the single brace it stands for, and the key is matched
    // in any case. In the one-letter case the x inside "expired" has to survive.
    const mask_case cases[] = {
        {"DSN=line2;UID=kesta;PWD=s3cret", "login s3cret refused", "login *** refused"},
        {"Driver={PostgreSQL Unicode};Uid=k;Password=p;w", "p;w and p", "***;w and ***"},
        {"Driver={PostgreSQL Unicode};Uid=k;Password={p;w}", "p;w", "***"},
        {"Driver={X};pwd={a}}b}", "a}b", "***"},
        {"Driver={X};PwD=abc;Uid=abc2", "abc", "***"},
        {"DSN=line2", "nothing to hide", "nothing to hide"},
        // A short password is hidden where it stands alone, not inside words.
        {"DSN=a;PWD=x", "timeout expired for x", "timeout expired for ***"},
        {"DSN=a;PWD=longpassword", "xlongpasswordx", "x***x"},
        // A string that does not split still hides what follows PWD=.
        {"Driver={X;PWD=hidden", "hidden", "***"},
    };
    for (const mask_case &c : cases)
        EXPECT_EQ(masked(c.message, c.connection), c.shown) << c.connection;
}

// Passwords holding what a connection string uses for its own syntax,
// given by the environment and written in the string (braced, "}}" for a
// brace): each read back whole, shown nowhere, the cursor's key the same.
TEST(db_connection, a_password_is_read_whole_and_shown_nowhere_whatever_it_holds)
{
    // Between them these hold a lone '}', text that looks like the end of the value and a second
    // Pwd, an unbraced separator, spaces at both ends, a leading '{', nothing but braces, and an
    // '='. Splitting at the first ';' or trimming the value would break at least one of them.
    const char *const passwords[] = {
        "Tr0ub}adour", "x};Pwd=y{z w", "Sekr3t;Pw-77", " spaced out ", "{open", "}}", "a=b;c",
    };
    const std::string base = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Uid=kesta2";
    for (const std::string password : passwords) {
        std::string escaped;
        // Only the closing brace is doubled, since it alone could end a braced value: "}}" is
        // written as "}}}}", while "{open" stays as it is.
        for (const char c : password)
            escaped += c == '}' ? std::string("}}") : std::string(1, c);
        const std::string written = "Pwd={" + escaped + "}";
        for (const bool from_environment : {true, false}) {
            SCOPED_TRACE(password + (from_environment ? " (environment)" : " (string)"));
            if (from_environment)
                setenv("KESTA_DB_PASSWORD", password.c_str(), 1);
            std::string text;
            std::string note;
            std::string why;
            // The += belongs to the last operand of the conditional and appends to the temporary
            // made by base + ";". base itself stays without a password, which the comparisons
            // below rely on.
            const std::string given = from_environment ? base : base + ";" += written;
            ASSERT_EQ(connection_from_argument(given, &text, &note, &why), 0) << why;
            // Unset before the next round, which gives the password in the string and must not
            // find one in the environment as well.
            unsetenv("KESTA_DB_PASSWORD");
            EXPECT_EQ(connection_syntax_error(text), "");
            // Exactly one secret, with the doubled braces undone and the spaces kept.
            EXPECT_EQ(connection_secrets(text), std::vector<std::string>{password});
            const std::string shown = shown_connection(text);
            // The spelling tells the two sources apart: a password from the environment is added
            // to the string as PWD, while one written in the string keeps its own Pwd.
            EXPECT_EQ(shown, base + (from_environment ? ";PWD=***" : ";Pwd=***"));
            // base has no password at all, so the key has to leave the whole entry out and not
            // just its value.
            EXPECT_EQ(connection_key(text), connection_key(base));
            // A driver's words echoing the password either way.
            const std::string words = "login as kesta2 with " + password + " or " += written;
            const std::string hidden = masked(words, text);
            EXPECT_EQ(hidden.find(password), std::string::npos) << hidden;
            EXPECT_EQ(hidden.find(escaped), std::string::npos) << hidden;
        }
    }
}

// A string that does not read is said without a word of its values: what
// follows an unbraced ';' or an unescaped '}' is a password's end.
TEST(db_connection, a_string_that_does_not_read_quotes_none_of_its_values)
{
    // In the first case the value ends at the ';' and the rest has no '='; in the second the
    // single '}' closes the braces early; the third starts with an entry that has no '='; in the
    // last the brace is never closed.
    const struct {
        const char *text;
        const char *tail; // the part of the password left over
    } cases[] = {
        {"Driver={X};Pwd=Sekr3t;Pw-77", "Pw-77"},
        {"Driver={X};Pwd={Tr0ub}adour};Uid=k", "adour"},
        {"Pwd-77;Driver={X}", "Pwd-77"},
        {"Driver={X};Pwd={open-ended", "open-ended"},
    };
    for (const auto &c : cases) {
        const std::string why = connection_syntax_error(c.text);
        EXPECT_NE(why, "") << c.text;
        EXPECT_EQ(why.find(c.tail), std::string::npos) << why;
        EXPECT_EQ(shown_connection(c.text).find(c.tail), std::string::npos);
    }
    // The message may name the key after which reading stopped, which shows the place without
    // quoting the value.
    EXPECT_NE(connection_syntax_error("Driver={X};Pwd=Sekr3t;Pw-77").find("after the value of Pwd"),
              std::string::npos);
}

TEST(db_connection, a_file_is_read_and_said_when_others_may_read_it)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("kesta-conn-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "connection";
    // Only the first line is the connection string, and the carriage return before its line feed
    // must not become part of it. The ';' within the braces stays.
    std::ofstream(file) << "DSN=line2;PWD={s;3}\r\nsecond line\n";
    std::string text;
    std::string note;
    std::string why;
    // The owner alone comes first and gives no note. The other two modes add one reader each, so
    // the group's bit and the others' bit each have to raise the note by themselves; in all three
    // the file is still read.
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_read | fs::perms::group_read,
                            fs::perms::owner_read | fs::perms::others_read}) {
        fs::permissions(file, mode);
        ASSERT_EQ(connection_from_argument("@" + file.string(), &text, &note, &why), 0) << why;
        EXPECT_EQ(text, "DSN=line2;PWD={s;3}");
        EXPECT_EQ(note, mode == (fs::perms::owner_read | fs::perms::owner_write)
                            ? ""
                            : file.string() + " can be read by other users");
    }
    // A directory and a missing file both give -1, with a reason that names the path.
    EXPECT_EQ(connection_from_argument("@" + dir.string(), &text, &note, &why), -1);
    EXPECT_EQ(why, dir.string() + " is a directory, not a file holding the connection string");
    EXPECT_EQ(connection_from_argument("@" + (dir / "none").string(), &text, &note, &why), -1);
    EXPECT_EQ(why, "cannot read " + (dir / "none").string());
    fs::remove_all(dir);
}

TEST(db_connection, the_key_names_the_database_not_the_password)
{
    const std::string a = connection_key("Driver={P};Server=h;Uid=k;Pwd=one");
    // The key has a fixed length of 16 characters. A changed password leaves it as it was and a
    // changed server does not, so a new password still finds the cursor kept for the same
    // database.
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a, connection_key("Driver={P};Server=h;Uid=k;Pwd=two"));
    EXPECT_NE(a, connection_key("Driver={P};Server=h2;Uid=k;Pwd=one"));
}

TEST(db_connection, syntax_errors_are_found_before_any_driver)
{
    EXPECT_EQ(connection_syntax_error("DSN=a;UID=b"), "");
    // A ';' within braces does not split, and one at the very end is allowed.
    EXPECT_EQ(connection_syntax_error("Driver={a;b};X=1;"), "");
    // Besides the empty string these are an entry without '=', an open brace, an '=' without a
    // key, and a good entry followed by a bad one, so reading may not stop at the first that is
    // right.
    for (const char *bad : {"", "nonsense", "Driver={unclosed", "=value", "A=1;junk"})
        EXPECT_NE(connection_syntax_error(bad), "") << bad;
}

TEST(db_uuid7, ids_are_version_7_ordered_by_time_and_unique)
{
    std::set<std::string> seen;
    std::string previous;
    auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766620800123));
    // Each id is made for a time one millisecond after the one before, so the order tested is that
    // of the time at the front; nothing here settles the order of two ids of the same millisecond.
    for (int i = 0; i < 1000; ++i) {
        std::string id;
        std::string why;
        ASSERT_EQ(uuid7(t + std::chrono::milliseconds(i), &id, &why), 0) << why;
        ASSERT_TRUE(is_uuid(id)) << id;
        // In the 8-4-4-4-12 layout the hyphens stand at 8, 13, 18 and 23, so index 14 is the
        // version digit and 19 the one holding the variant, whose top bits 10 leave only 8, 9, a
        // or b.
        EXPECT_EQ(id[14], '7');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        // Comparing as text works because the time comes first in hex of a fixed width. The first
        // id is compared with an empty string, which sorts before it.
        EXPECT_LT(previous, id);
        EXPECT_TRUE(seen.insert(id).second);
        previous = id;
    }
    std::string id;
    std::string why;
    ASSERT_EQ(uuid7(t, &id, &why), 0);
    // 1766620800123 ms is 0x019b52ce247b.
    EXPECT_EQ(id.substr(0, 13), "019b52ce-247b");
}

// The tests below cut and replace pieces of this text by exact match, so a change to its spacing,
// its values or the order of its members has to be carried into them.
const char newer[] =
    R"({"format":"kesta-pass/1","host":"h","run":"r1","pass":2,"port":"/dev/x","started":)"
    R"("2026-12-22T18:30:01.123Z","ended":"2026-12-22T18:30:03.000Z","module_id":123,)"
    R"("software_version":12,"analogue":{"A0":512},"verdict":"fail","serial":"SN-1",)"
    R"("operator":null,"station":"st","a0_limits":{"low":1,"high":9},"duration_ms":1877,)"
    R"("checks":[{"name":"module id","result":"pass","expected":null,"got":123},)"
    R"({"name":"read B 170","result":"fail","expected":170,"got":0}],)"
    R"("socket":3,"batch":"B-7","id":"019b53f7-d47b-7abc-8def-0123456789ab"})";

TEST(db_row, a_record_becomes_its_rows_with_the_newer_members_when_present)
{
    pass_row row;
    std::string why;
    // The line is given with its line feed, and the record kept in the row is expected without it.
    ASSERT_EQ(row_of(std::string(newer) + "\n", &row, &why), 0) << why;
    EXPECT_EQ(row.id, "019b53f7-d47b-7abc-8def-0123456789ab");
    EXPECT_EQ(row.pass, 2);
    EXPECT_EQ(row.socket, 3);
    EXPECT_EQ(row.batch, "B-7");
    EXPECT_EQ(row.serial, "SN-1");
    // A null member of the record becomes a column without a value, unlike a check's null, which
    // is kept as the text "null".
    EXPECT_FALSE(row.operator_name.has_value());
    EXPECT_EQ(row.a0_low, 1);
    EXPECT_EQ(row.a0_high, 9);
    EXPECT_EQ(row.record, newer);
    ASSERT_EQ(row.checks.size(), 2u);
    // Checks are numbered from 1, so the second in the array has order 2.
    EXPECT_EQ(row.checks[1].order, 2);
    EXPECT_EQ(row.checks[1].expected, "170");
    EXPECT_EQ(row.checks[0].expected, "null");

    // Without socket and batch (a single-port run of today): NULL.
    std::string older = newer;
    // The 25 characters include the comma after the batch, so what is left is still valid JSON.
    older.replace(older.find(R"("socket":3,"batch":"B-7",)"), 25, "");
    // The same row is filled again on purpose: it still holds socket 3 and batch B-7, and row_of
    // has to clear them when the record has neither.
    ASSERT_EQ(row_of(older, &row, &why), 0) << why;
    EXPECT_FALSE(row.socket.has_value());
    EXPECT_FALSE(row.batch.has_value());
}

TEST(db_row, lines_that_cannot_go_are_refused_with_a_reason)
{
    std::string no_id = newer;
    no_id.replace(no_id.find(R"(,"id")"), 45, "");
    std::string bad_type = newer;
    bad_type.replace(bad_type.find(R"("pass":2)"), 8, R"("pass":"2")");
    for (const std::string &line : {std::string("not json"), std::string("[1]"), no_id, bad_type}) {
        pass_row row;
        std::string why;
        EXPECT_EQ(row_of(line, &row, &why), -1) << line;
        EXPECT_FALSE(why.empty());
    }
}

// The same record as kesta writes it, read by the scan, and with a host
// that is not ASCII, which leaves it to the full parse: the same row. A
// check's values are kept as JSON text, an object's members by name.
TEST(db_row, both_readings_of_a_whole_record_give_the_same_row)
{
    // The first check is written to be awkward: spaces after the colons, "low" given twice and the
    // second time as -0. The second check has neither "expected" nor "ms".
    const std::string whole =
        R"({"format":"kesta-pass/1","kesta":"1.0.0","host":"HOST","run":"r1","pass":2,)"
        R"("port":"/dev/x","device":"/dev/x","started":"2026-12-22T18:30:01.123Z",)"
        R"("ended":"2026-12-22T18:30:03.000Z","opened":true,"error":null,"module_id":123,)"
        R"("software_version":12,"directions":{"B":true,"C":true},"patterns":[],)"
        R"("analogue":{"A0":512},"led":{"on":true,"off":true},"answer":null,"failures":[],)"
        R"("verdict":"pass","serial":"SN-1","operator":null,"station":"st",)"
        R"("a0_limits":{"low":1,"high":9},"duration_ms":1877,"checks":[)"
        R"({"name":"analogue A0","result":"pass","expected": {"low": 1, "high": 9, "low": -0},)"
        R"("got":[512, null, true],"ms":4},{"name":"LED on","result":"pass","got":"ack"}],)"
        R"("socket":null,"batch":null,"id":"019b53f7-d47b-7abc-8def-0123456789ab"})";
    pass_row rows[2];
    for (int i = 0; i < 2; ++i) {
        std::string line = whole;
        // The bytes c3 a4 are one letter in UTF-8. Nothing but the host differs between the two
        // lines.
        line.replace(line.find("HOST"), 4, i == 0 ? "bank" : "b\xc3\xa4nk");
        std::string why;
        ASSERT_EQ(row_of(line, &rows[i], &why), 0) << why;
    }
    const pass_row &scanned = rows[0];
    const pass_row &parsed = rows[1];
    EXPECT_EQ(scanned.host, "bank");
    for (const pass_row *r : {&scanned, &parsed}) {
        ASSERT_EQ(r->checks.size(), 2u);
        // The members are sorted by name, the spaces are gone, the later "low" wins over the
        // first, and -0 is written as 0.
        EXPECT_EQ(r->checks[0].expected, R"({"high":9,"low":0})");
        EXPECT_EQ(r->checks[0].got, "[512,null,true]");
        EXPECT_EQ(r->checks[0].ms, 4);
        // A member the check does not have reads as the text "null", the same as one that is null,
        // but a missing ms is no value at all.
        EXPECT_EQ(r->checks[1].expected, "null");
        EXPECT_EQ(r->checks[1].got, R"("ack")");
        EXPECT_FALSE(r->checks[1].ms.has_value());
    }
    // Going through the column tables compares what would be bound for each column, so a column
    // added later is covered without a change here. Host and record are left out because the two
    // lines differ there.
    for (std::size_t c = 0; c < pass_table.count; ++c) {
        const db_column &column = pass_table.columns[c];
        if (column.name != std::string("host") && column.name != std::string("record")) {
            EXPECT_EQ(column.value(scanned, nullptr), column.value(parsed, nullptr)) << column.name;
        }
    }
    // A check's columns take the check as their second argument; the columns of the pass are given
    // a null pointer there.
    for (std::size_t c = 0; c < check_table.count; ++c) {
        const db_column &column = check_table.columns[c];
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(column.value(scanned, &scanned.checks[i]),
                      column.value(parsed, &parsed.checks[i]))
                << column.name;
    }
}

// The text to find in the record above, what to put in its place, and the exact reason expected.
struct refused_case {
    const char *from;
    const char *to;
    const char *why;
};

// Each fault names itself, an id's absence before any other.
TEST(db_row, a_refused_line_is_held_with_its_own_reason)
{
    // An id that is no UUID counts as no id, and it is reported even when the socket is wrong too.
    // A required member that is missing or null gets one message, an optional one of the wrong
    // type another: null is refused for "pass", while "operator" may be null. A duration of 1.5 is
    // refused because it is not a whole number.
    const refused_case cases[] = {
        {R"({"format")", R"([{"format")", "not a JSON object"},
        {R"("id":"019b53f7-d47b-7abc-8def-0123456789ab")", R"("id":"019b")",
         "no id (a record of a kesta before the database)"},
        {R"("socket":3,"batch":"B-7","id":"019b53f7-d47b-7abc-8def-0123456789ab")",
         R"("socket":"3","batch":"B-7","id":"019b")",
         "no id (a record of a kesta before the database)"},
        {R"("host":"h",)", "", "a member is missing or of the wrong type"},
        {R"("pass":2)", R"("pass":null)", "a member is missing or of the wrong type"},
        {R"("socket":3)", R"("socket":"3")", "a member is of the wrong type"},
        {R"("duration_ms":1877)", R"("duration_ms":1.5)", "a member is of the wrong type"},
        {R"("A0":512)", R"("A1":512)", "no analogue A0"},
        {R"("high":9)", R"("high":"9")", "a0_limits without its low and high"},
        {R"("result":"pass",)", "", "a check without its name or result"},
        {R"("got":123})", R"("got":123,"ms":"5"})", "a check's ms is not a number"},
    };
    for (const refused_case &c : cases) {
        std::string line = newer;
        // Replaces the first match only. A text that does not occur in the record would make
        // replace throw, so each one has to be spelled as it stands there.
        line.replace(line.find(c.from), std::string(c.from).size(), c.to);
        pass_row row;
        std::string why;
        EXPECT_EQ(row_of(line, &row, &why), -1) << line;
        EXPECT_EQ(why, c.why) << line;
    }
}

// The columns the INSERT names, in order, are the schema files' own, an
// integer column bound as one.
TEST(db_row, the_column_tables_follow_the_schema_files)
{
    for (const char *file : {"kesta-postgresql.sql", "kesta-sqlite.sql"})
        for (const db_table *table : {&pass_table, &check_table}) {
            SCOPED_TRACE(std::string(file) + " " + table->name);
            std::ifstream in(std::string(KESTA_SOURCE_DIR) + "/db/" + file);
            std::stringstream text;
            text << in.rdbuf();
            const std::string sql = text.str();
            // The name and the opening bracket are matched exactly, up to the line's end. A schema
            // file that could not be opened gives empty text and fails at the search for this.
            const std::string head =
                std::string("CREATE TABLE IF NOT EXISTS ") + table->name + " (\n";
            std::size_t at = sql.find(head);
            ASSERT_NE(at, std::string::npos);
            at += head.size();
            std::size_t c = 0;
            // The body ends at the first ");" after the head. It is read as one column to a line,
            // the name first and the type second, so a comment or an empty line in there would be
            // taken for a column.
            std::istringstream lines(sql.substr(at, sql.find(");", at) - at));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string name;
                std::string type;
                words >> name >> type;
                if (name == "PRIMARY")
                    continue;
                // Stops the test before a column too many in the file would index past the end of
                // the table.
                ASSERT_LT(c, table->count) << line;
                EXPECT_EQ(name, table->columns[c].name);
                // Finds "int" within longer type names as well, in lower or upper case, such as
                // bigint or INTEGER.
                const bool integer =
                    type.find("int") != std::string::npos || type.find("INT") != std::string::npos;
                EXPECT_EQ(integer, table->columns[c].integer) << line;
                ++c;
            }
            // The loop only sees columns that the file has; the count catches those that stand in
            // the table alone.
            EXPECT_EQ(c, table->count);
        }
}

} // namespace
