/*
 * Turns the finished figures into text, CSV or JSON, and single records into rows of the pass
 * export. The three summaries read the JSON object by key and never the tally, so a figure must be
 * in that object before it can be printed here. Its keys are read through const references, where
 * the JSON library requires a key to exist; a figure without a value has to be there as null. The
 * export takes another path: its header and rows come from one list of checks and from a record's
 * facts, without the figures. Everything is returned as a string, and no state is shared but that
 * list of checks, built once.
 */
#include "summary_figures.h"

#include "checks.h"
#include "record_format.h"
#include "text_escape.h"

#include <algorithm>
#include <string>
#include <vector>

namespace summary {

namespace {

namespace verdict = record_format::verdict;

// The JSON type picks the form: null gives an empty string, a float one decimal, an integer its
// plain digits. So 33.333 becomes "33.3", a float 2.0 becomes "2.0" and an integer 2 stays "2". A
// string value would make the last get throw, which is why cells that may hold text go through
// csv_text instead.
std::string number(const json &j)
{
    if (j.is_null())
        return "";
    if (j.is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", j.get<double>());
        return text;
    }
    return std::to_string(j.get<long long>());
}

// One is the single case that takes the first word: 1 gives "1 run", while 0 and 2 give "0 runs"
// and "2 runs".
std::string plural(long long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "33.3% (2 of 6)" or "none".
std::string share(const json &percent, long long part, long long whole)
{
    // The percentage is taken as given and not worked out from part and whole, so the caller must
    // pass the two counts it was made from. Null stands for no percentage, and the counts are then
    // left out as well.
    if (percent.is_null())
        return "none";
    return number(percent) + "% (" + std::to_string(part) + " of " + std::to_string(whole) + ")";
}

std::string module_name(const json &m)
{
    // A null ID settles the name by itself, whatever the version holds. A module that gave its ID
    // but no version still shows the ID, followed by "no answer" for the version.
    if (m["module_id"].is_null())
        return "no answer";
    return "ID " + number(m["module_id"]) + ", software version " +
           (m["software_version"].is_null() ? std::string("no answer")
                                            : number(m["software_version"]));
}

// Serves both the station rows and the socket rows, so both kinds need the five verdict members
// and yield_percent. With counts 5, 1, 0, 2, no errors and a yield of 83.3 it gives "5 pass, 1
// fail, 0 not opened, 2 interrupted; yield 83.3%".
std::string verdict_line(const json &c)
{
    std::string line = std::to_string(c[verdict::pass].get<long long>()) + " pass, " +
                       std::to_string(c[verdict::fail].get<long long>()) + " fail, " +
                       std::to_string(c[verdict::not_opened].get<long long>()) + " not opened, " +
                       std::to_string(c[verdict::interrupted].get<long long>()) + " interrupted";
    // Newer than the others: said only when there were any, so older logs
    // read as they always did.
    if (c[verdict::error] != 0)
        line += ", " + number(c[verdict::error]) + " error";
    // With a null yield the whole clause goes, separator included, since number would turn null
    // into nothing and leave a bare "%".
    if (!c["yield_percent"].is_null())
        line += "; yield " + number(c["yield_percent"]) + "%";
    return line;
}

// A figure to `places` decimals, or "none".
std::string fixed(const json &j, int places)
{
    // Unlike number, this accepts an integer and a float alike and gives both the same decimals:
    // 512 to 2 places is "512.00". Null has to be caught first, because get<double> throws on it.
    if (j.is_null())
        return "none";
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", places, j.get<double>());
    return text;
}

std::string csv_text(const json &j)
{
    // A string goes through csv_field; anything else goes to number, so a null station or time
    // becomes an empty cell and the row keeps its count of columns.
    return j.is_string() ? csv_field(j.get_ref<const std::string &>()) : number(j);
}

// kesta's checks in the order a pass makes them.
std::vector<std::string> export_checks()
{
    // The order here is the column order of the export, for header and rows alike, so a name
    // inserted in the middle shifts the columns after it. passes_row finds results by comparing
    // these names for equality, so they have to be spelled exactly as the records spell them.
    std::vector<std::string> names = {check_name::module_id, check_name::software_version,
                                      check_name::direction_b, check_name::direction_c};
    // Each value takes both ports before the next value starts, with the true and the false form
    // of the name side by side: 3 values by 2 ports by 2 forms is 12 names. With the 4 before and
    // the 3 after, that makes 19 columns.
    for (const int value : {170, 49, 85})
        for (const char port : {'B', 'C'}) {
            names.push_back(pattern_check_name(true, port, value));
            names.push_back(pattern_check_name(false, port, value));
        }
    names.insert(names.end(), {check_name::analogue_a0, check_name::led_on, check_name::led_off});
    return names;
}

// The sockets and the batches, said only where records carry them.
std::string sockets_text(const json &f)
{
    // Stays empty when there are neither sockets nor batches, so text_summary can append the
    // result without a test of its own.
    std::string s;
    if (!f["sockets"].empty()) {
        s += "Sockets:\n";
        for (const json &row : f["sockets"])
            s += "  " +
                 (row["socket"].is_null() ? std::string("no socket")
                                          : "socket " + number(row["socket"])) +
                 ": " + plural(row["passes"].get<long long>(), "pass", "passes") + "; " +
                 verdict_line(row) + "\n";
    }
    const json &b = f["batches"];
    const long long batches = b["batches"].get<long long>();
    if (batches == 0)
        return s;
    const long long passed = b[verdict::pass].get<long long>();
    const long long failed = b[verdict::fail].get<long long>();
    // The yield by batch is shown out of passed plus failed, and the incomplete count is not added
    // to it: 6 passed and 2 failed read "(6 of 8)" however many are incomplete. The yield by unit
    // uses its own pair of counts, units that passed out of units that ran.
    s += "Batches: " + std::to_string(batches) + "; yield by batch " +
         share(b["yield_percent"], passed, passed + failed) + "; by unit " +
         share(b["unit_yield_percent"], b["unit_passed"].get<long long>(),
               b["unit_ran"].get<long long>());
    const long long incomplete = b["incomplete"].get<long long>();
    if (incomplete > 0)
        s += "; " + std::to_string(incomplete) + " incomplete (a unit did not run its checks)";
    return s + "\n";
}

std::string sockets_csv(const json &f)
{
    // Both tables open with a blank line, which keeps them apart from the table before. Either may
    // be missing, so whoever reads the CSV should find a table by its header row and not by
    // counting tables. A row of no socket has an empty first cell.
    std::string s;
    if (!f["sockets"].empty()) {
        s += "\nsocket,passes,pass,fail,not opened,interrupted,yield_percent\n";
        for (const json &row : f["sockets"])
            s += number(row["socket"]) + "," + number(row["passes"]) + "," +
                 number(row[verdict::pass]) + "," + number(row[verdict::fail]) + "," +
                 number(row[verdict::not_opened]) + "," + number(row[verdict::interrupted]) + "," +
                 number(row["yield_percent"]) + "\n";
    }
    const json &b = f["batches"];
    if (b["batches"] == 0)
        return s;
    s += "\nbatches,batches_passed,batches_failed,batches_incomplete,batch_yield_percent,"
         "unit_passed,unit_ran,unit_yield_percent\n";
    s += number(b["batches"]) + "," + number(b[verdict::pass]) + "," + number(b[verdict::fail]) +
         "," + number(b["incomplete"]) + "," + number(b["yield_percent"]) + "," +
         number(b["unit_passed"]) + "," + number(b["unit_ran"]) + "," +
         number(b["unit_yield_percent"]) + "\n";
    return s;
}

} // namespace

std::string passes_header()
{
    // These nine names must stay in step with the nine values that passes_row writes before the
    // checks; a column added to one has to be added to the other at the same place.
    std::string s = "started,station,socket,operator,serial,module_id,verdict,a0,duration_ms";
    for (const std::string &name : export_checks())
        s += "," + csv_field(name);
    return s + "\n";
}

std::string passes_row(const record_facts &r)
{
    // Static, so the names are put together on the first call and reused for the rows that follow,
    // instead of being built again per record.
    static const std::vector<std::string> checks = export_checks();
    const auto text = [](bool has, std::string_view v) {
        return has ? csv_field(v) : std::string();
    };
    // A missing value still leaves its comma, so the columns stay aligned. Station, socket,
    // operator, serial number and duration have a flag of their own, while -1 marks a missing
    // module ID or A0. A reading of 0 is therefore written as 0, and A0 is also left empty when
    // the module was not opened.
    std::string s = csv_field(r.started) + "," + text(r.has_station, r.station) + "," +
                    (r.has_socket ? std::to_string(r.socket) : std::string()) + "," +
                    text(r.has_operator, r.operator_name) + "," + text(r.has_serial, r.serial) +
                    "," + (r.module_id == -1 ? std::string() : std::to_string(r.module_id)) + "," +
                    csv_field(r.verdict) + "," +
                    (r.opened && r.a0 != -1 ? std::to_string(r.a0) : std::string()) + "," +
                    (r.has_duration ? std::to_string(r.duration_ms) : std::string());
    // A record that carries its checks is looked up by name, the failed ones first, so a name
    // found in both lists counts as failed. A name in neither list leaves the cell empty, which is
    // not the same as a pass.
    for (const std::string &name : checks) {
        const auto is = [&name](std::string_view n) { return n == name; };
        std::string result;
        if (r.has_checks) {
            if (std::any_of(r.failed_checks.begin(), r.failed_checks.end(), is))
                result = record_format::check_result::fail;
            else if (std::any_of(r.passed_checks.begin(), r.passed_checks.end(), is))
                result = record_format::check_result::pass;
        } else if (std::any_of(r.failures.begin(), r.failures.end(), [&name](std::string_view t) {
                       // Without recorded checks there are just the failure texts to go by, each
                       // mapped back to a check name. They can prove a failure but not a pass, so
                       // the other cells of such a row stay empty.
                       return check_of_failure(t) == name;
                   })) {
            result = record_format::check_result::fail;
        }
        s += "," + result;
    }
    return s + "\n";
}

std::string text_summary(const json &f)
{
    const long long passes = f["passes"].get<long long>();
    const long long runs = f["runs"].get<long long>();
    std::string s = "Passes: " + std::to_string(passes) + " in " + plural(runs, "run", "runs");
    // get<std::string> throws on anything but a string, so the two times are read only when there
    // was a pass to take them from. The CSV uses csv_text for the same two members and can write a
    // null as an empty cell.
    if (passes > 0)
        s += ", from " + f["from"].get<std::string>() + " to " + f["to"].get<std::string>();
    s += "\n";
    // The verdict constants are both the keys in the figures and the words printed, so changing
    // one changes the object's members and the wording at once. The error verdict is kept out of
    // this loop because its line appears only when the count is not 0.
    for (const char *v : {verdict::pass, verdict::fail, verdict::not_opened, verdict::interrupted})
        s += std::string("  ") + v + ": " + number(f["verdicts"][v]) + "\n";
    if (f["verdicts"][verdict::error] != 0)
        s += std::string("  ") + verdict::error + ": " + number(f["verdicts"][verdict::error]) +
             "  (the line went away: the station's, not counted in the yield)\n";

    const json &modules = f["modules"];
    const json &other_modules = f["other_modules"];
    // The modules counted together have no row of their own in the list, so they are tested
    // separately; otherwise an empty list could read "none" while passes were still counted under
    // other modules.
    const bool others = other_modules[verdict::pass] != 0 || other_modules[verdict::fail] != 0;
    s += modules.empty() && !others ? "Modules: none\n" : "Modules:\n";
    for (const json &m : modules)
        s += "  " + module_name(m) + ": " + number(m[verdict::pass]) + " pass, " +
             number(m[verdict::fail]) + " fail\n";
    if (others)
        s += "  other modules: " + number(other_modules[verdict::pass]) + " pass, " +
             number(other_modules[verdict::fail]) + " fail\n";

    const json &texts = f["failure_texts"];
    const long long other_texts = f["other_failure_texts"].get<long long>();
    s += texts.empty() && other_texts == 0 ? "Failures: none\n" : "Failures:\n";
    // The column is as wide as the first count, which lines up when the list comes largest first.
    // With 120 in front the width is 3, and a later 7 gets two spaces of padding. The std::min
    // below matters if a later count is wider: the unsigned subtraction would wrap round and ask
    // for an enormous string, whereas now that row is simply not padded.
    const std::size_t width =
        texts.empty() ? 1 : std::to_string(texts.front()["count"].get<long long>()).size();
    for (const json &t : texts) {
        std::string n = number(t["count"]);
        s += "  " + std::string(width - std::min(width, n.size()), ' ') + n + "  " +
             shown_text(t["text"].get_ref<const std::string &>()) + "\n";
    }
    if (other_texts > 0)
        s += "  " + std::to_string(other_texts) + "  (other failure texts, past the " +
             std::to_string(distinct_limit) + " counted one by one)\n";

    const json &a0 = f["analogue_a0"];
    // The count is tested before the lowest, median and highest are touched, as the median is read
    // with a get that throws on null. A median of 511.5 keeps its decimal, and a whole one is
    // printed without.
    const long long readings = a0["readings"].get<long long>();
    if (readings == 0)
        s += "Analogue A0: no readings\n";
    else
        s += "Analogue A0 over " + plural(readings, "pass", "passes") + ": lowest " +
             number(a0["lowest"]) + ", median " +
             (a0["median"].is_number_float() ? number(a0["median"])
                                             : std::to_string(a0["median"].get<long long>())) +
             ", highest " + number(a0["highest"]) + "\n";

    // Lines below were added after the ones above, whose wording scripts read.
    const json &yield = f["yield"];
    // The percentage being null, and not a count of 0, decides that there is no yield, so a yield
    // of 0.0% with its counts is still printed when passes ran and none passed.
    if (yield["percent"].is_null())
        s += "Yield: none (no pass ran its checks)\n";
    else
        s += "Yield: " + number(yield["percent"]) + "% (" + number(yield["passed"]) + " of " +
             plural(yield["ran"].get<long long>(), "pass", "passes") + " that ran the checks)\n";

    if (!a0["limits"].is_null())
        s += "Analogue A0 limits: " + number(a0["limits"]["low"]) + " to " +
             number(a0["limits"]["high"]) + " (the latest record's)\n";

    const json &checks = f["checks"];
    const long long other_checks = f["other_check_failures"].get<long long>();
    s += checks.empty() && other_checks == 0 ? "Failures by check: none\n" : "Failures by check:\n";
    // Padded as the failure texts are, from the first count, so this list too lines up only when
    // it comes largest first.
    const std::size_t check_width =
        checks.empty() ? 1 : std::to_string(checks.front()["failures"].get<long long>()).size();
    for (const json &c : checks) {
        std::string n = number(c["failures"]);
        s += "  " + std::string(check_width - std::min(check_width, n.size()), ' ') + n + "  " +
             shown_text(c["name"].get_ref<const std::string &>()) + "  (" +
             number(c["share_percent"]) + "%, cumulative " + number(c["cumulative_percent"]) +
             "%)\n";
    }
    if (other_checks > 0)
        s += "  " + std::to_string(other_checks) + "  (other checks, past the " +
             std::to_string(distinct_limit) + " counted one by one)\n";

    if (!f["stations"].empty()) {
        s += "Stations:\n";
        for (const json &st : f["stations"])
            s += "  " +
                 (st["station"].is_null()
                      ? std::string("no station")
                      : shown_text(st["station"].get_ref<const std::string &>())) +
                 ": " + verdict_line(st) + "\n";
    }

    const json &units = f["units"];
    const long long seen = units["seen"].get<long long>();
    if (seen == 0) {
        s += "Units: none (no pass that ran the checks carries a serial number)\n";
    } else {
        // Both yields are shown out of the same number of units seen, so they can be compared
        // directly: with 50 seen, 45 and 48 passed read "45 of 50" and "48 of 50". The passed
        // counts become long long through the JSON library's implicit conversion.
        const json &first = units["first_pass_yield"];
        const json &last = units["last_pass_yield"];
        s += "Units: " + std::to_string(seen) + " seen; first-pass yield " +
             share(first["percent"], first["passed"], seen) + "; last-pass yield " +
             share(last["percent"], last["passed"], seen) + "\n";
        for (const json &a : units["attempts_to_first_pass"])
            s += "  passed at attempt " + number(a["attempts"]) + ": " +
                 plural(a["units"].get<long long>(), "unit", "units") + "\n";
        const json &failing = units["still_failing"];
        s += "  still failing: " + plural(static_cast<long long>(failing.size()), "unit", "units") +
             "\n";
        for (const json &u : failing)
            s += "    " + shown_text(u["serial"].get_ref<const std::string &>()) + " after " +
                 plural(u["attempts"].get<long long>(), "attempt", "attempts") + "\n";
    }

    const json &d = f["duration_ms"];
    // Tested first because number turns a null median into nothing, which would leave a line with
    // a unit but no figure.
    if (d["passes"] == 0)
        s += "Pass duration: not recorded\n";
    else
        s += "Pass duration over " + plural(d["passes"].get<long long>(), "pass", "passes") +
             ": median " + number(d["median"]) + " ms, 95th percentile " + number(d["p95"]) +
             " ms\n";
    s += sockets_text(f);

    // Added for the line's control of A0: capability and rule breaks by station.
    for (const json &c : f["a0_control"]["stations"]) {
        // Each sigma is printed with the count it rests on, since the two differ: a moving range
        // takes two neighbouring readings, so three readings give two ranges. Cpk or Ppk without a
        // value, as when sigma is 0, prints as "none" through fixed.
        s += "Analogue A0 control, " +
             (c["station"].is_null() ? std::string("no station")
                                     : shown_text(c["station"].get_ref<const std::string &>())) +
             ": mean " + fixed(c["mean"], 2) + "; Cpk " + fixed(c["cpk"], 2) + " (sigma " +
             fixed(c["sigma_within"], 3) + " from " +
             plural(c["moving_ranges"].get<long long>(), "moving range", "moving ranges") +
             "); Ppk " + fixed(c["ppk"], 2) + " (sigma " + fixed(c["standard_deviation"], 3) +
             " over " + plural(c["readings"].get<long long>(), "reading", "readings") +
             "); control limits " + fixed(c["lcl"], 2) + " to " + fixed(c["ucl"], 2) + "; " +
             plural(static_cast<long long>(c["rule_breaks"].size()), "rule break", "rule breaks") +
             "\n";
        // One line for each point in the list, with the rules it breaks joined in order, so a
        // point that breaks 1 and 4 ends in "rule 1, 4". The number of breaks on the line above
        // therefore counts points, not rules.
        for (const json &b : c["rule_breaks"]) {
            std::string rules;
            for (const json &r : b["rules"])
                rules += (rules.empty() ? "" : ", ") + number(r);
            s += "  " + b["started"].get<std::string>() + "  A0 " + number(b["a0"]) + "  rule " +
                 rules + "\n";
        }
    }
    return s;
}

// Members come out in the order they were put in, as the figures are an ordered object. dump
// throws on a string that is not valid UTF-8, so the texts must be valid by the time they get
// here.
std::string json_summary(const json &f)
{
    // ASCII only: every control character and every non-ASCII character as
    // \u, so a terminal shows the object as it is.
    return f.dump(2, ' ', true) + "\n";
}

// Strings several tables together, each with a header row and parted by blank lines. Apart from
// the sockets and batches, a table's header is written even when it has no rows. The counts kept
// under other_modules, other_failure_texts and other_check_failures get no row, so rows need not
// add up to the totals.
std::string csv_summary(const json &f)
{
    // The error columns are newer: last, so a reader by position is not misled.
    std::string s =
        "passes,runs,from,to,pass,fail,not opened,interrupted,ran,yield_percent,error\n";
    const json &v = f["verdicts"];
    s += number(f["passes"]) + "," + number(f["runs"]) + "," + csv_text(f["from"]) + "," +
         csv_text(f["to"]) + "," + number(v[verdict::pass]) + "," + number(v[verdict::fail]) + "," +
         number(v[verdict::not_opened]) + "," + number(v[verdict::interrupted]) + "," +
         number(f["yield"]["ran"]) + "," + number(f["yield"]["percent"]) + "," +
         number(v[verdict::error]) + "\n";

    s += "\nmodule_id,software_version,pass,fail\n";
    for (const json &m : f["modules"])
        s += number(m["module_id"]) + "," + number(m["software_version"]) + "," +
             number(m[verdict::pass]) + "," + number(m[verdict::fail]) + "\n";

    s += "\ncheck,failures,share_percent,cumulative_percent\n";
    for (const json &c : f["checks"])
        s += csv_text(c["name"]) + "," + number(c["failures"]) + "," + number(c["share_percent"]) +
             "," + number(c["cumulative_percent"]) + "\n";

    s += "\nfailure,count\n";
    for (const json &t : f["failure_texts"])
        s += csv_text(t["text"]) + "," + number(t["count"]) + "\n";

    s += "\nstation,pass,fail,not opened,interrupted,yield_percent,error\n";
    for (const json &st : f["stations"])
        s += csv_text(st["station"]) + "," + number(st[verdict::pass]) + "," +
             number(st[verdict::fail]) + "," + number(st[verdict::not_opened]) + "," +
             number(st[verdict::interrupted]) + "," + number(st["yield_percent"]) + "," +
             number(st[verdict::error]) + "\n";

    const json &u = f["units"];
    s += "\nunits,first_pass_passed,first_pass_yield_percent,last_pass_passed,"
         "last_pass_yield_percent,still_failing\n";
    s += number(u["seen"]) + "," + number(u["first_pass_yield"]["passed"]) + "," +
         number(u["first_pass_yield"]["percent"]) + "," + number(u["last_pass_yield"]["passed"]) +
         "," + number(u["last_pass_yield"]["percent"]) + "," +
         std::to_string(u["still_failing"].size()) + "\n";

    s += "\nattempts_to_first_pass,units\n";
    for (const json &a : u["attempts_to_first_pass"])
        s += number(a["attempts"]) + "," + number(a["units"]) + "\n";

    s += "\nstill_failing_serial,attempts\n";
    for (const json &x : u["still_failing"])
        s += csv_text(x["serial"]) + "," + number(x["attempts"]) + "\n";

    const json &d = f["duration_ms"];
    s += "\nduration_passes,duration_median_ms,duration_p95_ms\n";
    s += number(d["passes"]) + "," + number(d["median"]) + "," + number(d["p95"]) + "\n";

    const json &a0 = f["analogue_a0"];
    s += "\na0_readings,a0_lowest,a0_median,a0_highest,a0_limit_low,a0_limit_high\n";
    // Without limits a single comma is written in place of the pair: it parts two empty cells, and
    // the row still has its six columns.
    s += number(a0["readings"]) + "," + number(a0["lowest"]) + "," + number(a0["median"]) + "," +
         number(a0["highest"]) + "," +
         (a0["limits"].is_null()
              ? ","
              : number(a0["limits"]["low"]) + "," + number(a0["limits"]["high"])) +
         "\n";

    s += "\na0_from,a0_to,passes\n";
    for (const json &b : a0["histogram"])
        s += number(b["from"]) + "," + number(b["to"]) + "," + number(b["count"]) + "\n";

    // The first column's heading comes from the figures and changes with the length of the
    // periods, so this table cannot be found by a fixed first word.
    s += std::string("\n") + f["periods"]["per"].get<std::string>() +
         ",pass,fail,not opened,interrupted,yield_percent\n";
    for (const json &p : f["periods"]["rows"])
        s += p["start"].get<std::string>() + "," + number(p[verdict::pass]) + "," +
             number(p[verdict::fail]) + "," + number(p[verdict::not_opened]) + "," +
             number(p[verdict::interrupted]) + "," + number(p["yield_percent"]) + "\n";
    s += sockets_csv(f);

    // Added after the tables above, whose columns scripts read.
    s += "\na0_station,readings,mean,standard_deviation,ppk,moving_ranges,sigma_within,lcl,ucl,"
         "cpk,rule_breaks\n";
    // number would round to one decimal, turning a sigma of 0.042 into "0.0" and a Cpk of 1.27
    // into "1.3". dump writes enough digits to read the same double back. Null is caught first
    // because dump would write the word "null" into the cell.
    const auto exact = [](const json &j) { return j.is_null() ? std::string() : j.dump(); };
    for (const json &c : f["a0_control"]["stations"])
        s += csv_text(c["station"]) + "," + number(c["readings"]) + "," + exact(c["mean"]) + "," +
             exact(c["standard_deviation"]) + "," + exact(c["ppk"]) + "," +
             number(c["moving_ranges"]) + "," + exact(c["sigma_within"]) + "," + exact(c["lcl"]) +
             "," + exact(c["ucl"]) + "," + exact(c["cpk"]) + "," +
             std::to_string(c["rule_breaks"].size()) + "\n";
    return s;
}

} // namespace summary
