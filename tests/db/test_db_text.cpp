// The database's plain text work: connection strings and their passwords,
// record ids, records read into rows.
#include "connection.h"
#include "db_row.h"
#include "uuid7.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace {

// Feeds fixed strings to the masking, key, syntax, id and record functions and compares what comes
// back. The masking cases are a table, each holding a connection string, a message and that
// message once the password is hidden. The id test walks a fixed clock forward, carrying the
// previous id and the set of ids seen from one turn to the next. The record tests share one JSON
// line and edit copies of it, so its exact spelling and member order matter to them.
struct mask_case {
    const char *connection;
    const char *message;
    const char *shown;
};

TEST(db_connection, passwords_are_masked_in_every_form_a_driver_reads)
{
    // An unbraced value ends at the first semicolon, so Password=p;w hides only p, while {p;w} is
    // hidden whole. Inside braces }} stands for one }, so {a}}b} is the password a}b. The key
    // matches in any case, as PWD, pwd or PwD.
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

TEST(db_connection, the_key_names_the_database_not_the_password)
{
    const std::string a = connection_key("Driver={P};Server=h;Uid=k;Pwd=one");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a, connection_key("Driver={P};Server=h;Uid=k;Pwd=two"));
    EXPECT_NE(a, connection_key("Driver={P};Server=h2;Uid=k;Pwd=one"));
}

TEST(db_connection, syntax_errors_are_found_before_any_driver)
{
    EXPECT_EQ(connection_syntax_error("DSN=a;UID=b"), "");
    EXPECT_EQ(connection_syntax_error("Driver={a;b};X=1;"), "");
    // In turn: empty, no equals sign, a brace never closed, an empty key, and a last part without
    // an equals sign. A lone trailing semicolon, as above, is accepted.
    for (const char *bad : {"", "nonsense", "Driver={unclosed", "=value", "A=1;junk"})
        EXPECT_NE(connection_syntax_error(bad), "") << bad;
}

TEST(db_uuid7, ids_are_version_7_ordered_by_time_and_unique)
{
    std::set<std::string> seen;
    std::string previous;
    auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766620800123));
    for (int i = 0; i < 1000; ++i) {
        std::string id;
        std::string why;
        ASSERT_EQ(uuid7(t + std::chrono::milliseconds(i), &id, &why), 0) << why;
        ASSERT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(id[14], '7');
        // Character 19 opens the fourth group; its top two bits are 10, which leaves only 8, 9, a
        // or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        // Text order equals time order because the timestamp leads in fixed-width hex. Each turn
        // is 1 ms later, so order within one millisecond is not covered. The empty first previous
        // sorts before any id.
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
    ASSERT_EQ(row_of(std::string(newer) + "\n", &row, &why), 0) << why;
    EXPECT_EQ(row.id, "019b53f7-d47b-7abc-8def-0123456789ab");
    EXPECT_EQ(row.pass, 2);
    EXPECT_EQ(row.socket, 3);
    EXPECT_EQ(row.batch, "B-7");
    EXPECT_EQ(row.serial, "SN-1");
    EXPECT_FALSE(row.operator_name.has_value());
    EXPECT_EQ(row.a0_low, 1);
    EXPECT_EQ(row.a0_high, 9);
    // The newline added to the input is not kept in the stored record.
    EXPECT_EQ(row.record, newer);
    ASSERT_EQ(row.checks.size(), 2u);
    EXPECT_EQ(row.checks[1].order, 2);
    EXPECT_EQ(row.checks[1].expected, "170");
    // A null expected value becomes the text "null", unlike the null operator, which leaves its
    // field without a value.
    EXPECT_EQ(row.checks[0].expected, "null");

    // Without socket and batch (a single-port run of today): NULL.
    std::string older = newer;
    // The 25 characters include the trailing comma, so the JSON stays valid.
    older.replace(older.find(R"("socket":3,"batch":"B-7",)"), 25, "");
    // The row still holds socket 3 and batch B-7 from the first call, so this also shows that
    // absent members clear old values.
    ASSERT_EQ(row_of(older, &row, &why), 0) << why;
    EXPECT_FALSE(row.socket.has_value());
    EXPECT_FALSE(row.batch.has_value());
}

TEST(db_row, lines_that_cannot_go_are_refused_with_a_reason)
{
    std::string no_id = newer;
    no_id.replace(no_id.find(R"(,"id")"), 45, "");
    std::string bad_type = newer;
    // Turns the number 2 into the string "2", which must be refused rather than converted.
    bad_type.replace(bad_type.find(R"("pass":2)"), 8, R"("pass":"2")");
    for (const std::string &line : {std::string("not json"), std::string("[1]"), no_id, bad_type}) {
        pass_row row;
        std::string why;
        EXPECT_EQ(row_of(line, &row, &why), -1) << line;
        EXPECT_FALSE(why.empty());
    }
}

} // namespace
