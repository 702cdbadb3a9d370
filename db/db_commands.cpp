/*
 * Carries kesta's database commands from arguments to exit status and prints what became of each
 * log's records. A forwarding run drops unsuitable logs, opens one link for the rest, then takes
 * each log through held records (on retry), backlog and a count of what remains, passing the
 * results in a forward_tally that say_forward_tally prints. Listing needs no link: it reads the
 * held files alone, and falls back on the cursor file beside them for the database's name. Texts
 * from outside pass through shown_controls before they are printed.
 */
#include "db_commands.h"

#include "connection.h"
#include "db_schema.h"
#include "text_escape.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace {

// A member's text, "" when it is missing or no string (a held file edited
// by hand).
std::string text_member(const nlohmann::json &object, const char *name)
{
    // A line that did not parse arrives as a discarded value, which is no object, and so gives ""
    // as well.
    if (!object.is_object())
        return "";
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The database a held file is for: as its cursor names it, for a held
// file of an earlier kesta whose lines do not.
std::string database_of(const std::string &held_file)
{
    // The path must end in ".held": its last five characters are cut unchecked, so "a.held" leads
    // to "a.cursor".
    const std::string suffix = ".held";
    std::ifstream cursor(held_file.substr(0, held_file.size() - suffix.size()) + ".cursor",
                         std::ios::binary);
    std::string first;
    std::string label;
    // The label is the cursor's second line; a missing cursor, a single line or an empty label all
    // end in "-".
    if (cursor && std::getline(cursor, first) && std::getline(cursor, label) && !label.empty())
        return label;
    return "-";
}

std::string records(long long n)
{
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

} // namespace

void say_forward_tally(const forward_tally &tally, const std::string &log)
{
    // Those found in the table already (a log read again, records sent by
    // another name) are said; none, and the words are a run's of old.
    if (tally.already > 0)
        std::fprintf(stderr, "kesta: %s forwarded to the database (%lld already there)\n",
                     records(tally.forwarded).c_str(), tally.already);
    else
        std::fprintf(stderr, "kesta: %s forwarded to the database\n",
                     records(tally.forwarded).c_str());
    if (tally.held > 0)
        std::fprintf(stderr, "kesta: %s set aside (kesta --forward --list-held %s)\n",
                     records(tally.held).c_str(), shown_controls(log).c_str());
    // One record gives "1 record waits", three give "3 records wait". A negative count is no
    // number of records but the sign that the spool could not be read, with the cause in reason.
    if (tally.waiting > 0)
        std::fprintf(stderr, "kesta: %s %s in the spool (%s)\n", records(tally.waiting).c_str(),
                     tally.waiting == 1 ? "waits" : "wait", shown_controls(tally.reason).c_str());
    else if (tally.waiting < 0)
        std::fprintf(stderr, "kesta: the spool beside %s cannot be read: %s\n",
                     shown_controls(log).c_str(), shown_controls(tally.reason).c_str());
}

int init_database(const std::string &connection, int timeout_s)
{
    db_link link;
    std::string why;
    if (db_open(&link, connection, timeout_s, &why) != db_ok) {
        std::fprintf(stderr, "kesta: cannot reach the database: %s\n", shown_controls(why).c_str());
        return 1;
    }
    std::vector<std::string> said;
    const int status = db_init(&link, &said, &why);
    // Closed before the outcome is looked at, so success and failure both leave no link open;
    // status and why already hold what the messages need.
    db_close(&link);
    if (status != db_ok) {
        std::fprintf(stderr, "kesta: the schema is as it was: %s\n", shown_controls(why).c_str());
        return 1;
    }
    for (const std::string &line : said)
        std::fprintf(stderr, "kesta: %s\n", shown_controls(line).c_str());
    if (said.empty())
        std::fprintf(stderr, "kesta: the database has every table and view already\n");
    return 0;
}

int forward_logs(const std::vector<std::string> &logs, const std::string &connection, int timeout_s,
                 bool retry)
{
    // What is no regular file is said before anything is opened or made
    // beside it (a FIFO would hold the open for good).
    std::vector<std::string> files;
    int exit_status = 0;
    for (const std::string &log : logs) {
        std::string why;
        if (spool_file(log, &why) != 0) {
            std::fprintf(stderr, "kesta: %s\n", shown_controls(why).c_str());
            exit_status = 1;
        } else {
            files.push_back(log);
        }
    }
    if (files.empty())
        return exit_status;
    db_link link;
    link.timeout_s = timeout_s;
    std::string why;
    // Only db_unusable ends the command here. After db_wait the loop still runs, so that each
    // log's waiting records are counted and reported.
    const int opened = db_open_current(&link, connection, timeout_s, &why);
    if (opened == db_unusable) {
        std::fprintf(stderr, "kesta: the database cannot be used: %s\n",
                     shown_controls(why).c_str());
        return 1;
    }
    for (const std::string &log : files) {
        forward_tally tally;
        // The paths depend on the connection as well as the log, so both calls below must be given
        // the same one.
        const spool_paths spool = spool_of(log, connection);
        // A server that did not answer is not asked again for every log.
        int status = db_wait;
        if (opened == db_ok && retry)
            status = retry_held(&link, connection, spool, &tally);
        // On retry the backlog follows only when the held records went through or were refused for
        // their data; after db_wait or db_busy it is left alone, and the status of retry_held
        // stands.
        if (opened == db_ok && (!retry || status == db_ok || status == db_rejected))
            status = forward_backlog(&link, connection, spool, nullptr, &tally);
        else if (opened != db_ok)
            tally.reason = "the server did not answer: " + why;
        // The status alone does not end the run: only a reason that begins with these words does,
        // since all logs share the connection. With another reason the loop goes on to the next
        // log.
        if (status == db_unusable && tally.reason.rfind("the database cannot be used", 0) == 0) {
            std::fprintf(stderr, "kesta: %s\n", shown_controls(tally.reason).c_str());
            return 1;
        }
        std::string unread;
        // Counted after forwarding, so it is what is left now, whatever the calls above achieved.
        tally.waiting = waiting_records(spool, &unread);
        if (tally.waiting < 0)
            tally.reason = unread;
        // Set only for a positive count: at zero no reason is printed, and a negative count must
        // keep the read error.
        if (status == db_busy && tally.waiting > 0)
            tally.reason = "another kesta is forwarding them";
        std::fprintf(stderr, "kesta: %s:\n", shown_controls(log).c_str());
        say_forward_tally(tally, log);
        // An unreadable spool (-1) counts as failure too. With none waiting and two held, the
        // status stays 0 without retry and becomes 1 with it.
        if (tally.waiting != 0 || (retry && tally.held > 0))
            exit_status = 1;
    }
    db_close(&link);
    return exit_status;
}

int list_held(const std::vector<std::string> &logs, const std::string &connection)
{
    int status = 0;
    for (const std::string &log : logs) {
        // With a connection the path is worked out, not searched for, so the file need not exist.
        const std::vector<std::string> files =
            connection.empty() ? held_spools(log)
                               : std::vector<std::string>{spool_of(log, connection).held};
        for (const std::string &file : files) {
            std::vector<std::string> held;
            std::string why;
            if (held_records(file, &held, &why) != 0) {
                if (!connection.empty())
                    continue; // none held for that database
                std::fprintf(stderr, "kesta: %s\n", shown_controls(why).c_str());
                status = 1;
                continue;
            }
            const std::string named = database_of(file);
            for (const std::string &line : held) {
                // Parsing without exceptions lets a damaged line still be listed, its fields as
                // "-". The record is JSON text inside a JSON string, hence the second parse.
                const auto entry = nlohmann::json::parse(line, nullptr, false);
                const auto record =
                    nlohmann::json::parse(text_member(entry, "record"), nullptr, false);
                auto text_of = [&](const char *name) {
                    // Looking up a missing key in a const JSON object is undefined, so presence is
                    // tested first.
                    if (!record.is_object() || !record.contains(name))
                        return std::string("-");
                    const auto &v = record[name];
                    // A string is shown without its quotes; other values as JSON writes them, so
                    // the number 12 gives 12.
                    return v.is_string() ? v.get<std::string>() : v.dump();
                };
                // The line's own database comes first, then the cursor's label, then "-".
                std::string database = text_member(entry, "database");
                if (database.empty())
                    database = named;
                // Masking comes before escaping: a secret holding a control byte would no longer
                // match once escaped.
                std::printf(
                    "%s: pass %s of run %s, serial %s, id %s, database %s: %s\n",
                    shown_controls(log).c_str(), shown_controls(text_of("pass")).c_str(),
                    shown_controls(text_of("run")).c_str(),
                    shown_controls(text_of("serial")).c_str(),
                    shown_controls(text_of("id")).c_str(),
                    shown_controls(masked(database, connection)).c_str(),
                    shown_controls(masked(text_member(entry, "reason"), connection)).c_str());
            }
        }
    }
    return status;
}
