#include "db_schema.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

namespace {

// A table made again, for a change SQLite's ALTER TABLE cannot make (a
// CHECK constraint): its CREATE TABLE with from changed to to, made under
// another name, the rows copied, the old one dropped and the new one
// renamed, its indexes and triggers and every view made again; SQLite's
// own procedure for such changes, inside the step's transaction.
struct table_rebuild {
    const char *table = nullptr;
    const char *from = nullptr;
    const char *to = nullptr;
};

struct schema_step {
    int version;      // the version it brings the schema to
    const char *what; // said by --db-init
    // Its statements for each dialect, each ending in ';' at the end of a
    // line (as the schema files'), run before any rebuild.
    const char *postgresql;
    const char *sqlite;
    table_rebuild sqlite_rebuild;
};

// One step a version, the newest last; never changed once released.
const schema_step schema_steps[] = {
    {2,
     "the verdict 'error' admitted",
     "ALTER TABLE kesta_pass DROP CONSTRAINT kesta_pass_verdict_check;\n"
     "ALTER TABLE kesta_pass ADD CONSTRAINT kesta_pass_verdict_check\n"
     "    CHECK (verdict IN ('pass', 'fail', 'not opened', 'interrupted', 'error'));\n",
     "",
     {"kesta_pass", "CHECK (verdict IN ('pass', 'fail', 'not opened', 'interrupted'))",
      "CONSTRAINT kesta_pass_verdict_check CHECK (verdict IN ('pass', 'fail', 'not opened', "
      "'interrupted', 'error'))"}},
};

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The statements of a schema file or a step, each ending in ';' at the end
// of a line, "--" comments left out.
std::vector<std::string> statements_of(const char *sql)
{
    std::vector<std::string> list;
    std::string current;
    const std::string text = sql;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line.compare(first, 2, "--") == 0)
            continue;
        current += line + "\n";
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty() && line.back() == ';') {
            current.erase(current.find_last_of(';'));
            list.push_back(current);
            current.clear();
        }
    }
    return list;
}

// "CREATE VIEW name" or "CREATE TABLE IF NOT EXISTS name": the kind and the
// name; "" for any other statement.
std::string object_named(const std::string &statement, std::string *kind)
{
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : statement) {
        if (c == ' ' || c == '\n' || c == '(' || c == '\t') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
            if (c == '(' || tokens.size() > 8)
                break;
        } else {
            token += c;
        }
    }
    if (tokens.size() < 3 || lower(tokens[0]) != "create")
        return "";
    std::size_t i = 1;
    if (lower(tokens[i]) == "or" && i + 2 < tokens.size())
        i += 2; // OR REPLACE
    *kind = lower(tokens[i]);
    ++i;
    if (i + 2 < tokens.size() && lower(tokens[i]) == "if")
        i += 3; // IF NOT EXISTS
    return i < tokens.size() ? tokens[i] : "";
}

std::string quoted(const std::string &name)
{
    std::string q = "\"";
    for (const char c : name)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

int run_all(db_link *link, const std::vector<std::string> &statements, std::string *why)
{
    for (const std::string &s : statements)
        if (db_execute(link, s, why) != db_ok)
            return db_wait;
    return db_ok;
}

int rebuild(db_link *link, const table_rebuild &r, bool foreign_keys, std::string *why)
{
    const std::string table = r.table;
    std::vector<std::vector<std::string>> rows;
    if (db_query(link,
                 "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'",
                 &rows, why) != db_ok)
        return db_wait;
    if (rows.empty() || rows[0].empty())
        return db_ok; // made afresh from the schema file
    std::string create = rows[0][0];
    const std::size_t at = create.find(r.from);
    if (at == std::string::npos) {
        if (create.find(r.to) != std::string::npos)
            return db_ok;
        *why = table + " is not as kesta made it (no " + r.from + "): change it by hand";
        return db_unusable;
    }
    create.replace(at, std::string(r.from).size(), r.to);
    const std::string rebuilt = table + "_rebuilt";
    create.replace(create.find(table), table.size(), rebuilt);
    // The views and triggers (any may name the table) and the table's own
    // indexes, made again as they were, in the order they were made.
    std::vector<std::vector<std::string>> kept;
    if (db_query(link,
                 "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND (type IN "
                 "('view', 'trigger') OR (type = 'index' AND tbl_name = '" +
                     table + "')) ORDER BY rowid",
                 &kept, why) != db_ok)
        return db_wait;
    std::vector<std::string> statements;
    for (const auto &k : kept)
        if (k[0] != "index")
            statements.push_back("DROP " + k[0] + " " + quoted(k[1]));
    statements.push_back(create);
    statements.push_back("INSERT INTO " + rebuilt + " SELECT * FROM " + table);
    statements.push_back("DROP TABLE " + table);
    statements.push_back("ALTER TABLE " + rebuilt + " RENAME TO " + table);
    for (const auto &k : kept)
        statements.push_back(k[2]);
    if (run_all(link, statements, why) != db_ok)
        return db_wait;
    if (foreign_keys) {
        if (db_query(link, "PRAGMA foreign_key_check", &rows, why) != db_ok)
            return db_wait;
        if (!rows.empty()) {
            *why =
                "a row of another table names no row of " + table + " (PRAGMA foreign_key_check)";
            return db_unusable;
        }
    }
    return db_ok;
}

// Everything --db-init does, inside the one transaction the caller ends.
int bring_forward(db_link *link, const char *schema, bool foreign_keys,
                  std::vector<std::string> *said, std::string *why)
{
    int version = 0;
    if (db_schema_version(link, &version, why) != db_ok)
        return db_wait;
    if (version > schema_version) {
        *why = "the database's schema is version " + std::to_string(version) +
               ", newer than this kesta's (" + std::to_string(schema_version) +
               "): use the kesta that made it";
        return db_unusable;
    }
    std::string steps;
    const bool sqlite = link->dbms == "SQLite";
    for (const schema_step &step : schema_steps) {
        if (version == 0 || step.version <= version)
            continue;
        const std::string failing = "the step to version " + std::to_string(step.version) + ": ";
        if (run_all(link, statements_of(sqlite ? step.sqlite : step.postgresql), why) != db_ok) {
            *why = failing + *why;
            return db_wait;
        }
        if (sqlite && step.sqlite_rebuild.table != nullptr) {
            const int status = rebuild(link, step.sqlite_rebuild, foreign_keys, why);
            if (status != db_ok) {
                *why = failing + *why;
                return status;
            }
        }
        steps += (steps.empty() ? "" : ", ") + std::string(step.what);
    }
    for (const std::string &text : statements_of(schema)) {
        std::string kind;
        const std::string name = object_named(text, &kind);
        if (!name.empty() && (kind == "view" || kind == "table")) {
            bool exists = false;
            if (db_has_table(link, name, &exists, why) != db_ok)
                return db_wait;
            if (exists)
                continue;
        }
        if (db_execute(link, text, why) != db_ok) {
            std::string what = name.empty() ? std::string("a statement") : kind;
            if (!name.empty())
                what.append(" ").append(name);
            *why = what.append(": ").append(*why);
            return db_wait;
        }
        if (!name.empty() && kind != "index")
            said->push_back(std::string("created ").append(kind).append(" ").append(name));
    }
    if (!steps.empty())
        said->push_back("brought the schema forward from version " + std::to_string(version) +
                        " to version " + std::to_string(schema_version) + " (" + steps + ")");
    return db_ok;
}

int sqlite_pragma(db_link *link, const std::string &sql, std::string *value, std::string *why)
{
    // Foreign keys are switched outside a transaction alone.
    db_autocommit(link, true);
    std::vector<std::vector<std::string>> rows;
    const int status = db_query(link, sql, &rows, why);
    db_autocommit(link, false);
    if (value != nullptr)
        *value = !rows.empty() && !rows[0].empty() ? rows[0][0] : "";
    return status;
}

} // namespace

extern const int schema_version = std::end(schema_steps)[-1].version;

int db_schema_version(db_link *link, int *version, std::string *why)
{
    *version = 0;
    bool passes = false;
    bool versions = false;
    if (db_has_table(link, "kesta_pass", &passes, why) != db_ok ||
        db_has_table(link, "kesta_schema", &versions, why) != db_ok)
        return db_wait;
    if (versions) {
        std::vector<std::vector<std::string>> rows;
        if (db_query(link, "SELECT max(version) FROM kesta_schema", &rows, why) != db_ok)
            return db_wait;
        if (!rows.empty() && !rows[0].empty())
            *version = static_cast<int>(std::strtol(rows[0][0].c_str(), nullptr, 10));
    }
    if (*version == 0 && passes)
        *version = 1;
    return db_ok;
}

int db_init(db_link *link, std::vector<std::string> *said, std::string *why)
{
    const char *schema = schema_for(db_dbms(*link));
    if (schema == nullptr) {
        *why = "kesta has no schema for " + db_dbms(*link) +
               ": create the tables from the SQL of its dialect (README: The database)";
        return db_unusable;
    }
    // SQLite's foreign keys, when the connection has them on, are off while
    // a table is made again (its rows would be checked against nothing).
    bool foreign_keys = false;
    if (db_dbms(*link) == "SQLite") {
        std::string on;
        if (sqlite_pragma(link, "PRAGMA foreign_keys", &on, why) != db_ok)
            return db_wait;
        foreign_keys = on == "1";
        if (foreign_keys && sqlite_pragma(link, "PRAGMA foreign_keys = OFF", nullptr, why) != db_ok)
            return db_wait;
    }
    std::vector<std::string> done;
    int status = bring_forward(link, schema, foreign_keys, &done, why);
    if (status == db_ok)
        status = db_end(link, true, why);
    else {
        std::string ignored;
        db_end(link, false, &ignored);
    }
    if (foreign_keys) {
        std::string ignored;
        sqlite_pragma(link, "PRAGMA foreign_keys = ON", nullptr, &ignored);
    }
    if (status == db_ok)
        *said = done;
    return status;
}

int db_open_current(db_link *link, const std::string &connection, int timeout_s, std::string *why)
{
    int status = db_open(link, connection, timeout_s, why);
    if (status != db_ok)
        return status;
    int version = 0;
    status = db_schema_version(link, &version, why);
    std::string ignored;
    db_end(link, false, &ignored);
    if (status != db_ok) {
        db_close(link);
        return db_wait;
    }
    if (version >= schema_version)
        return db_ok;
    if (version == 0)
        *why = "the database has none of kesta's tables: kesta --db CONNECTION --db-init "
               "creates them";
    else
        *why = "the database's schema is version " + std::to_string(version) +
               ", older than this kesta's (" + std::to_string(schema_version) +
               "): kesta --db CONNECTION --db-init brings it forward, its rows kept";
    db_close(link);
    return db_unusable;
}
