/*
 * Turns figures that are already counted into text: a report for people, a set of CSV tables, and
 * one CSV line per record. text_summary and csv_summary walk the same figures from top to bottom,
 * append section after section to one string and end with helpers such as sockets_text and
 * sockets_csv. A missing value becomes words like "none" or "no answer" in the report and an empty
 * field in the CSV, so columns keep their places. passes_header and passes_row take their check
 * columns from one shared list, which keeps header and rows in step. Scripts read this output by
 * wording and position, so additions go after what is already there.
 */
#include "summary_figures.h"

#include "checks.h"
#include "record_format.h"
#include "text_escape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace summary {

namespace {

// Only exactly 1 takes the singular, so 0 gives "0 passes".
std::string plural(long long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "33.3% (2 of 6)" or "none".
std::string share(const percent &value, long long part, long long whole)
{
    if (!value)
        return "none";
    // The percentage is printed as handed in, not worked out from part and whole, so a caller must
    // pass the very counts it came from.
    return decimal(*value) + "% (" + std::to_string(part) + " of " + std::to_string(whole) + ")";
}

std::string module_name(const module_figures &m)
{
    // Without an ID the version is not mentioned at all, even when it is set; with an ID, a
    // missing version is said separately.
    if (!m.module_id)
        return "no answer";
    return "ID " + whole(*m.module_id) + ", software version " +
           (m.software_version ? whole(*m.software_version) : std::string("no answer"));
}

std::string verdict_line(const verdict_figures &v)
{
    const verdict_tally &c = v.counts;
    std::string line = std::to_string(c.pass) + " pass, " + std::to_string(c.fail) + " fail, " +
                       std::to_string(c.not_opened) + " not opened, " +
                       std::to_string(c.interrupted) + " interrupted";
    // Newer than the others: said only when there were any, so older logs
    // read as they always did.
    if (c.error != 0)
        line += ", " + whole(c.error) + " error";
    // An unset yield leaves the whole phrase out rather than printing 0.0%, which would read as
    // every pass having failed.
    if (v.yield_percent)
        line += "; yield " + decimal(*v.yield_percent) + "%";
    return line;
}

// An unset text gives an empty field, so the row keeps its number of commas.
std::string csv_text(const std::optional<std::string> &text)
{
    return text ? csv_field(*text) : std::string();
}

// A row's counts by verdict for the CSV: pass, fail, not opened, interrupted.
std::string csv_counts(const verdict_tally &c)
{
    // The error count is left out here; the tables with an error column append it themselves as
    // their last field.
    return whole(c.pass) + "," + whole(c.fail) + "," + whole(c.not_opened) + "," +
           whole(c.interrupted);
}

// kesta's checks in the order a pass makes them.
std::vector<std::string> export_checks()
{
    // The order of this list is the order of the CSV's check columns: 4 names, then 12 from the
    // loops, then 3, making 19. Moving or inserting a name shifts the columns for whoever reads by
    // position.
    std::vector<std::string> names = {check_name::module_id, check_name::software_version,
                                      check_name::direction_b, check_name::direction_c};
    // The value is the outer loop: for 170 come both names of port B, true before false, then both
    // of port C, and only then the same four for 49.
    for (const int value : {170, 49, 85})
        for (const char port : {'B', 'C'}) {
            names.push_back(pattern_check_name(true, port, value));
            names.push_back(pattern_check_name(false, port, value));
        }
    names.insert(names.end(), {check_name::analogue_a0, check_name::led_on, check_name::led_off});
    return names;
}

// "socket 2", "no socket"; with the sockets of several stations "st-1 /
// socket 2", "no station / socket 2".
std::string socket_name(const figures &f, const socket_figures &row)
{
    if (!row.socket)
        return "no socket";
    std::string socket = "socket " + whole(*row.socket);
    if (f.sockets_by_station)
        socket.insert(0,
                      (row.station ? shown_text(*row.station) : std::string("no station")) + " / ");
    return socket;
}

// The sockets and the batches, said only where records carry them.
std::string sockets_text(const figures &f)
{
    std::string s;
    if (!f.sockets.empty()) {
        s += "Sockets:\n";
        for (const socket_figures &row : f.sockets)
            s += "  " + socket_name(f, row) + ": " + plural(row.passes, "pass", "passes") + "; " +
                 verdict_line(row.verdicts) + "\n";
    }
    const batch_figures &b = f.batches;
    // With no batches the sockets part is returned alone, and with no sockets either that is an
    // empty string, so the report gains no line.
    if (b.batches == 0)
        return s;
    // The batch yield is set against passed plus failed, not against the number of batches: 3
    // passed and 1 failed read "(3 of 4)" whatever count stands in front.
    s += "Batches: " + std::to_string(b.batches) + "; yield by batch " +
         share(b.yield_percent, b.passed, b.passed + b.failed) + "; by unit " +
         share(b.unit_yield_percent, b.unit_passed, b.unit_ran);
    if (b.incomplete > 0)
        s += "; " + std::to_string(b.incomplete) + " incomplete (a unit did not run its checks)";
    return s + "\n";
}

std::string sockets_csv(const figures &f)
{
    std::string s;
    if (!f.sockets.empty()) {
        // The station column appears under the same flag in the header and in the rows below; the
        // two tests must stay alike or the columns slip. The leading newline makes the blank line
        // between tables, so the text before must already end its own line.
        s += f.sockets_by_station ? "\nstation," : "\n";
        s += "socket,passes,pass,fail,not opened,interrupted,yield_percent\n";
        for (const socket_figures &row : f.sockets)
            s += (f.sockets_by_station ? csv_text(row.station) + "," : "") + figure(row.socket) +
                 "," + whole(row.passes) + "," + csv_counts(row.verdicts.counts) + "," +
                 figure(row.verdicts.yield_percent) + "\n";
    }
    const batch_figures &b = f.batches;
    if (b.batches == 0)
        return s;
    s += "\nbatches,batches_passed,batches_failed,batches_incomplete,batch_yield_percent,"
         "unit_passed,unit_ran,unit_yield_percent\n";
    s += whole(b.batches) + "," + whole(b.passed) + "," + whole(b.failed) + "," +
         whole(b.incomplete) + "," + figure(b.yield_percent) + "," + whole(b.unit_passed) + "," +
         whole(b.unit_ran) + "," + figure(b.unit_yield_percent) + "\n";
    return s;
}

} // namespace

std::string whole(long long v)
{
    return std::to_string(v);
}

// One place after the point, rounded: 33.333 gives "33.3". A number too long for the buffer is cut
// short, not written past its end.
std::string decimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string figure(const percent &v)
{
    return v ? decimal(*v) : std::string();
}

std::string figure(const std::optional<long long> &v)
{
    return v ? whole(*v) : std::string();
}

// For the text report: an unset value reads "none", where figure would leave a gap in the
// sentence.
std::string fixed(const std::optional<double> &v, int places)
{
    if (!v)
        return "none";
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", places, *v);
    return text;
}

// For the CSV: the number in its JSON form instead of a fixed number of places, so a small sigma
// is not rounded away as decimal would do.
std::string exact(const std::optional<double> &v)
{
    return v ? json(*v).dump() : std::string();
}

std::string a0_median(double median)
{
    return std::floor(median) == median ? whole(static_cast<long long>(median)) : decimal(median);
}

// Nine fixed columns, then one for each check. passes_row writes its fields in this same order, so
// a column added here must be added there at the same place.
std::string passes_header()
{
    std::string s = "started,station,socket,operator,serial,module_id,verdict,a0,duration_ms";
    for (const std::string &name : export_checks())
        s += "," + csv_field(name);
    return s + "\n";
}

std::string passes_row(const record_facts &r)
{
    // Built at the first call and kept, since the list is the same for every record.
    static const std::vector<std::string> checks = export_checks();
    // The flag decides, not the text.
    const auto text = [](bool has, std::string_view v) {
        return has ? csv_field(v) : std::string();
    };
    // For the module ID and A0, -1 means there is no value and gives an empty field, while an A0
    // of 0 is printed as "0". A0 also needs the pass to have been opened.
    std::string s = csv_field(r.started) + "," + text(r.has_station, r.station) + "," +
                    (r.has_socket ? std::to_string(r.socket) : std::string()) + "," +
                    text(r.has_operator, r.operator_name) + "," + text(r.has_serial, r.serial) +
                    "," + (r.module_id == -1 ? std::string() : std::to_string(r.module_id)) + "," +
                    csv_field(r.verdict) + "," +
                    (r.opened && r.a0 != -1 ? std::to_string(r.a0) : std::string()) + "," +
                    (r.has_duration ? std::to_string(r.duration_ms) : std::string());
    // Each check ends as fail, pass or an empty field; empty means the record does not say.
    for (const std::string &name : checks) {
        const auto is = [&name](std::string_view n) { return n == name; };
        std::string result;
        // Records that list their checks are answered from the lists. Failures are searched first,
        // so a name found in both lists counts as a fail, and a name in neither stays empty.
        if (r.has_checks) {
            if (std::any_of(r.failed_checks.begin(), r.failed_checks.end(), is))
                result = record_format::check_result::fail;
            else if (std::any_of(r.passed_checks.begin(), r.passed_checks.end(), is))
                result = record_format::check_result::pass;
        } else if (std::any_of(r.failures.begin(), r.failures.end(), [&name](std::string_view t) {
                       // Other records carry failure texts only, so each text is mapped back to
                       // its check. A check without a matching text stays empty instead of
                       // becoming a pass, as nothing here shows that it ran.
                       return check_of_failure(t) == name;
                   })) {
            result = record_format::check_result::fail;
        }
        s += "," + result;
    }
    return s + "\n";
}

std::string text_summary(const figures &f)
{
    std::string s = "Passes: " + std::to_string(f.passes) + " in " + plural(f.runs, "run", "runs");
    // The dates are named only when there are passes, as with none there is no span to give.
    if (f.passes > 0)
        s += ", from " + f.from.value_or("") + " to " + f.to.value_or("");
    s += "\n";
    for (const verdict v :
         {verdict::pass, verdict::fail, verdict::not_opened, verdict::interrupted})
        s += std::string("  ") + word_of(v) + ": " + whole(f.verdicts.of(v)) + "\n";
    if (f.verdicts.error != 0)
        s += std::string("  ") + word_of(verdict::error) + ": " + whole(f.verdicts.error) +
             "  (the line went away: the station's, not counted in the yield)\n";

    // Passes of modules not listed one by one are held in a single tally; "Modules: none" needs
    // both the list and that tally to be empty.
    const bool others = f.other_modules.pass != 0 || f.other_modules.fail != 0;
    s += f.modules.empty() && !others ? "Modules: none\n" : "Modules:\n";
    for (const module_figures &m : f.modules)
        s += "  " + module_name(m) + ": " + whole(m.counts.pass) + " pass, " +
             whole(m.counts.fail) + " fail\n";
    if (others)
        s += "  other modules: " + whole(f.other_modules.pass) + " pass, " +
             whole(f.other_modules.fail) + " fail\n";

    s += f.failure_texts.empty() && f.other_failure_texts == 0 ? "Failures: none\n" : "Failures:\n";
    // The first count sets the column's width, which relies on the list being sorted with the
    // largest count first. With 12 and 3 the width is 2, and the 3 gets one space in front.
    const std::size_t width =
        f.failure_texts.empty() ? 1 : whole(f.failure_texts.front().count).size();
    for (const failure_text_figures &t : f.failure_texts) {
        std::string n = whole(t.count);
        // The sizes are unsigned, so a count wider than the first would make the subtraction wrap
        // to a huge padding; the min turns that into no padding.
        s += "  " + std::string(width - std::min(width, n.size()), ' ') + n + "  " +
             shown_text(t.text) + "\n";
    }
    if (f.other_failure_texts > 0)
        s += "  " + std::to_string(f.other_failure_texts) + "  (other failure texts, past the " +
             std::to_string(distinct_limit) + " counted one by one)\n";

    const a0_figures &a0 = f.analogue_a0;
    // Lowest and highest go through figure, which prints nothing for an unset value, so the number
    // of readings is tested first.
    if (a0.readings == 0)
        s += "Analogue A0: no readings\n";
    else
        s += "Analogue A0 over " + plural(a0.readings, "pass", "passes") + ": lowest " +
             figure(a0.lowest) + ", median " + a0_median(a0.median.value_or(0)) + ", highest " +
             figure(a0.highest) + "\n";

    // Lines below were added after the ones above, whose wording scripts read.
    if (!f.yield.value)
        s += "Yield: none (no pass ran its checks)\n";
    else
        s += "Yield: " + decimal(*f.yield.value) + "% (" + whole(f.yield.passed) + " of " +
             plural(f.yield.out_of, "pass", "passes") + " that ran the checks)\n";

    if (a0.limits)
        s += "Analogue A0 limits: " + whole(a0.limits->low) + " to " + whole(a0.limits->high) +
             " (the latest record's)\n";

    s += f.checks.empty() && f.other_check_failures == 0 ? "Failures by check: none\n"
                                                         : "Failures by check:\n";
    // Right-aligned in the same way as the failure texts, again counting on the largest count
    // coming first.
    const std::size_t check_width = f.checks.empty() ? 1 : whole(f.checks.front().count).size();
    for (const ranked_figures &c : f.checks) {
        std::string n = whole(c.count);
        s += "  " + std::string(check_width - std::min(check_width, n.size()), ' ') + n + "  " +
             shown_text(c.name) + "  (" + figure(c.share_percent) + "%, cumulative " +
             figure(c.cumulative_percent) + "%)\n";
    }
    if (f.other_check_failures > 0)
        s += "  " + std::to_string(f.other_check_failures) + "  (other checks, past the " +
             std::to_string(distinct_limit) + " counted one by one)\n";

    if (!f.stations.empty()) {
        s += "Stations:\n";
        for (const station_figures &st : f.stations)
            s += "  " + (st.station ? shown_text(*st.station) : std::string("no station")) + ": " +
                 verdict_line(st.verdicts) + "\n";
    }

    const unit_figures &units = f.units;
    if (units.seen == 0) {
        s += "Units: none (no pass that ran the checks carries a serial number)\n";
    } else {
        // Both yields are shares of the same number of units seen: with 10 seen, 7 passed first
        // and 9 passed last, the brackets read "(7 of 10)" and "(9 of 10)".
        s += "Units: " + std::to_string(units.seen) + " seen; first-pass yield " +
             share(units.first_pass.value, units.first_pass.passed, units.seen) +
             "; last-pass yield " +
             share(units.last_pass.value, units.last_pass.passed, units.seen) + "\n";
        for (const attempts_figures &a : units.attempts_to_first_pass)
            s += "  passed at attempt " + whole(a.attempts) + ": " +
                 plural(a.units, "unit", "units") + "\n";
        s += "  still failing: " +
             plural(static_cast<long long>(units.still_failing.size()), "unit", "units") + "\n";
        for (const failing_unit &u : units.still_failing)
            s += "    " + shown_text(u.serial) + " after " +
                 plural(u.attempts, "attempt", "attempts") + "\n";
    }

    const duration_figures &d = f.duration_ms;
    if (d.passes == 0)
        s += "Pass duration: not recorded\n";
    else
        s += "Pass duration over " + plural(d.passes, "pass", "passes") + ": median " +
             figure(d.median) + " ms, 95th percentile " + figure(d.p95) + " ms\n";
    s += sockets_text(f);

    // Added for the line's control of A0: capability and rule breaks by station.
    for (const control_figures &c : f.a0_control.stations) {
        // Two sigmas are shown and must not be swapped: Cpk goes with the one from the moving
        // ranges, Ppk with the standard deviation over the readings. The sigmas get three places,
        // the other figures two; any that is unset reads "none".
        s += "Analogue A0 control, " +
             (c.station ? shown_text(*c.station) : std::string("no station")) + ": mean " +
             fixed(c.mean, 2) + "; Cpk " + fixed(c.cpk, 2) + " (sigma " + fixed(c.sigma_within, 3) +
             " from " + plural(c.moving_ranges, "moving range", "moving ranges") + "); Ppk " +
             fixed(c.ppk, 2) + " (sigma " + fixed(c.standard_deviation, 3) + " over " +
             plural(c.readings, "reading", "readings") + "); control limits " + fixed(c.lcl, 2) +
             " to " + fixed(c.ucl, 2) + "; " +
             plural(static_cast<long long>(c.rule_breaks.size()), "rule break", "rule breaks") +
             "\n";
        for (const rule_break &b : c.rule_breaks) {
            std::string rules;
            // One reading can break several rules at once; rules 1 and 5 give "rule 1, 5" on a
            // single line.
            for (const int r : b.rules)
                rules += (rules.empty() ? "" : ", ") + whole(r);
            s += "  " + b.started + "  A0 " + whole(b.a0) + "  rule " + rules + "\n";
        }
    }
    return s;
}

// A run of tables, each with its own header and a blank line between them. A table without rows
// still prints its header, except for the sockets and batches, which are left out when there are
// none.
std::string csv_summary(const figures &f)
{
    // The error columns are newer: last, so a reader by position is not misled.
    std::string s =
        "passes,runs,from,to,pass,fail,not opened,interrupted,ran,yield_percent,error\n";
    s += whole(f.passes) + "," + whole(f.runs) + "," + csv_text(f.from) + "," + csv_text(f.to) +
         "," + csv_counts(f.verdicts) + "," + whole(f.yield.out_of) + "," + figure(f.yield.value) +
         "," + whole(f.verdicts.error) + "\n";

    s += "\nmodule_id,software_version,pass,fail\n";
    for (const module_figures &m : f.modules)
        s += figure(m.module_id) + "," + figure(m.software_version) + "," + whole(m.counts.pass) +
             "," + whole(m.counts.fail) + "\n";

    s += "\ncheck,failures,share_percent,cumulative_percent\n";
    for (const ranked_figures &c : f.checks)
        s += csv_field(c.name) + "," + whole(c.count) + "," + figure(c.share_percent) + "," +
             figure(c.cumulative_percent) + "\n";

    s += "\nfailure,count\n";
    for (const failure_text_figures &t : f.failure_texts)
        s += csv_field(t.text) + "," + whole(t.count) + "\n";

    s += "\nstation,pass,fail,not opened,interrupted,yield_percent,error\n";
    for (const station_figures &st : f.stations)
        s += csv_text(st.station) + "," + csv_counts(st.verdicts.counts) + "," +
             figure(st.verdicts.yield_percent) + "," + whole(st.verdicts.counts.error) + "\n";

    const unit_figures &u = f.units;
    s += "\nunits,first_pass_passed,first_pass_yield_percent,last_pass_passed,"
         "last_pass_yield_percent,still_failing\n";
    s += whole(u.seen) + "," + whole(u.first_pass.passed) + "," + figure(u.first_pass.value) + "," +
         whole(u.last_pass.passed) + "," + figure(u.last_pass.value) + "," +
         std::to_string(u.still_failing.size()) + "\n";

    s += "\nattempts_to_first_pass,units\n";
    for (const attempts_figures &a : u.attempts_to_first_pass)
        s += whole(a.attempts) + "," + whole(a.units) + "\n";

    s += "\nstill_failing_serial,attempts\n";
    for (const failing_unit &x : u.still_failing)
        s += csv_field(x.serial) + "," + whole(x.attempts) + "\n";

    const duration_figures &d = f.duration_ms;
    s += "\nduration_passes,duration_median_ms,duration_p95_ms\n";
    s += whole(d.passes) + "," + figure(d.median) + "," + figure(d.p95) + "\n";

    const a0_figures &a0 = f.analogue_a0;
    s += "\na0_readings,a0_lowest,a0_median,a0_highest,a0_limit_low,a0_limit_high\n";
    // Without limits a lone comma stands for their two empty fields, so the row still has six: no
    // readings and no limits give "0,,,,,".
    s += whole(a0.readings) + "," + figure(a0.lowest) + "," +
         (a0.median ? a0_median(*a0.median) : std::string()) + "," + figure(a0.highest) + "," +
         (a0.limits ? whole(a0.limits->low) + "," + whole(a0.limits->high) : ",") + "\n";

    s += "\na0_from,a0_to,passes\n";
    for (const a0_bin &b : a0.histogram)
        s += whole(b.from) + "," + whole(b.to) + "," + whole(b.count) + "\n";

    // The first column's name tells the reader whether the rows below are hours or days; one flag
    // holds for the whole table.
    s += std::string("\n") + (f.periods.hourly ? "hour" : "day") +
         ",pass,fail,not opened,interrupted,yield_percent\n";
    for (const period_figures &p : f.periods.rows)
        s += p.start + "," + csv_counts(p.verdicts.counts) + "," +
             figure(p.verdicts.yield_percent) + "\n";
    s += sockets_csv(f);

    // Added after the tables above, whose columns scripts read.
    s += "\na0_station,readings,mean,standard_deviation,ppk,moving_ranges,sigma_within,lcl,ucl,"
         "cpk,rule_breaks\n";
    // The fields follow the header above, one for one. Rule breaks appear here as a number only;
    // the text report lists each with its time, reading and rules.
    for (const control_figures &c : f.a0_control.stations)
        s += csv_text(c.station) + "," + whole(c.readings) + "," + exact(c.mean) + "," +
             exact(c.standard_deviation) + "," + exact(c.ppk) + "," + whole(c.moving_ranges) + "," +
             exact(c.sigma_within) + "," + exact(c.lcl) + "," + exact(c.ucl) + "," + exact(c.cpk) +
             "," + std::to_string(c.rule_breaks.size()) + "\n";
    return s;
}

} // namespace summary
