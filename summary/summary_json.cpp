// The figures as JSON: every member's name is here, beside the one writer.
#include "summary_figures.h"

#include <cmath>

namespace summary {

namespace {

// A present value is written even when it is 0 or an empty text, so a reader can tell a share of
// 0.0 from null, the share whose whole was 0.
template <typename T> json or_null(const std::optional<T> &v)
{
    return v ? json(*v) : json(nullptr);
}

json counts_json(const verdict_tally &c)
{
    // The object starts as null and turns into an object at the first assignment by name. A
    // verdict with no records still gets its member, with the count it has, so rows have the same
    // members whatever was counted.
    json counts;
    for (const verdict_word &w : verdict_words)
        counts[w.word] = c.of(w.kind);
    return counts;
}

// A row's verdicts and yield, after its own first members.
void add_verdicts(json &row, const verdict_figures &v)
{
    // update appends names the row lacks and overwrites, in place, those it has. A row's own
    // members, such as "passes" or "station", must therefore differ from the verdict words, or
    // their values would be lost without an error.
    row.update(counts_json(v.counts));
    row["yield_percent"] = or_null(v.yield_percent);
}

// The member names come from word_of, so a row here and a batch's counts in batches_json spell a
// verdict the same way.
json pass_fail_json(const pass_fail &c)
{
    return json{{word_of(verdict::pass), c.pass}, {word_of(verdict::fail), c.fail}};
}

json limits_json(const std::optional<a0_limits> &limits)
{
    // Limits are null as a whole, not an object of two nulls, so a reader has one member to test
    // before using low and high.
    return limits ? json{{"low", limits->low}, {"high", limits->high}} : json(nullptr);
}

// Both returns must list the same members, since they differ only in order; a member added to one
// has to go into the other too.
json a0_json(const a0_figures &a0)
{
    // json::array() matters where there are no rows: a default json would print as null, while
    // this prints as []. The other row lists here start the same way.
    json bins = json::array();
    for (const a0_bin &b : a0.histogram)
        bins.push_back(json{{"from", b.from}, {"to", b.to}, {"count", b.count}});
    // The median is whole unless it falls between two readings.
    json median = nullptr;
    // A double prints with its fraction, so 500.0 would come out as "500.0". When floor leaves the
    // value unchanged it is cast and prints as 500; for 500.5 floor gives 500, which differs, and
    // the double is written as it is.
    if (a0.median)
        median = std::floor(*a0.median) == *a0.median ? json(static_cast<long long>(*a0.median))
                                                      : json(*a0.median);
    // With no reading the three stand in the order older summaries gave them.
    if (a0.readings == 0)
        return json{{"readings", a0.readings},
                    {"highest", nullptr},
                    {"median", nullptr},
                    {"lowest", nullptr},
                    {"limits", limits_json(a0.limits)},
                    {"histogram", bins}};
    return json{
        {"readings", a0.readings},        {"lowest", or_null(a0.lowest)},     {"median", median},
        {"highest", or_null(a0.highest)}, {"limits", limits_json(a0.limits)}, {"histogram", bins}};
}

json modules_json(const std::vector<module_figures> &modules)
{
    json rows = json::array();
    for (const module_figures &m : modules) {
        json row{{"module_id", or_null(m.module_id)},
                 {"software_version", or_null(m.software_version)}};
        row.update(pass_fail_json(m.counts));
        // push_back copies the row, so its members have to be complete before this call; a later
        // change to row would not reach rows.
        rows.push_back(row);
    }
    return rows;
}

// Nothing is sorted or summed here. The running share makes sense only in the order the figures
// give, so the rows must keep it.
json checks_json(const std::vector<ranked_figures> &checks)
{
    json rows = json::array();
    for (const ranked_figures &c : checks)
        rows.push_back(json{{"name", c.name},
                            {"failures", c.count},
                            {"share_percent", or_null(c.share_percent)},
                            {"cumulative_percent", or_null(c.cumulative_percent)}});
    return rows;
}

// The summary's own yield comes from the same struct but calls out_of "ran"; here it counts units.
// With 9 of 12 passed and a value of 75.0 this gives passed 9, units 12, percent 75.0.
json unit_yield_json(const yield_figures &y)
{
    return json{{"passed", y.passed}, {"units", y.out_of}, {"percent", or_null(y.value)}};
}

json units_json(const unit_figures &u)
{
    json by_attempts = json::array();
    for (const attempts_figures &a : u.attempts_to_first_pass)
        by_attempts.push_back(json{{"attempts", a.attempts}, {"units", a.units}});
    json still = json::array();
    for (const failing_unit &f : u.still_failing)
        still.push_back(json{{"serial", f.serial},
                             {"attempts", f.attempts},
                             {"last_started", f.last_started},
                             {"station", or_null(f.station)},
                             {"operator", or_null(f.operator_name)},
                             {"last_failures", f.last_failures}});
    return json{{"seen", u.seen},
                {"first_pass_yield", unit_yield_json(u.first_pass)},
                {"last_pass_yield", unit_yield_json(u.last_pass)},
                {"attempts_to_first_pass", by_attempts},
                {"still_failing", still}};
}

// Tells a reader how to take the start texts beside it: "2026-12-22T18:00:00Z" under "hour",
// "2026-12-22" under "day".
const char *per(bool hourly)
{
    return hourly ? "hour" : "day";
}

json periods_json(const periods_figures &p)
{
    json rows = json::array();
    for (const period_figures &r : p.rows) {
        json row{{"start", r.start}};
        add_verdicts(row, r.verdicts);
        rows.push_back(row);
    }
    return json{{"per", per(p.hourly)}, {"rows", rows}};
}

// Takes the whole figures, not just the rows, because whether a row names its station is decided
// once for all sockets.
json sockets_json(const figures &f)
{
    json rows = json::array();
    for (const socket_figures &s : f.sockets) {
        json row;
        // Without sockets_by_station the member is left out, not null. With it, null means the row
        // has no station, so absent and null tell a reader different things.
        if (f.sockets_by_station)
            row["station"] = or_null(s.station);
        row["socket"] = or_null(s.socket);
        row["passes"] = s.passes;
        add_verdicts(row, s.verdicts);
        rows.push_back(row);
    }
    return rows;
}

// The first counts are of batches, those starting with "unit_" of the units in them, so the two
// yields have different wholes and can differ widely.
json batches_json(const batch_figures &b)
{
    return json{{"batches", b.batches},
                {word_of(verdict::pass), b.passed},
                {word_of(verdict::fail), b.failed},
                {"incomplete", b.incomplete},
                {"yield_percent", or_null(b.yield_percent)},
                {"unit_passed", b.unit_passed},
                {"unit_ran", b.unit_ran},
                {"unit_yield_percent", or_null(b.unit_yield_percent)}};
}

// key names the first member, "station" or "operator", and must not equal a name added below it,
// which would overwrite the group's name.
json groups_json(const std::vector<group_figures> &groups, const char *key)
{
    json rows = json::array();
    for (const group_figures &g : groups) {
        json row{{key, or_null(g.name)}};
        add_verdicts(row, g.verdicts);
        row["units"] = g.units;
        row["first_pass_yield_percent"] = or_null(g.first_pass_yield_percent);
        row["median_duration_ms"] = or_null(g.median_duration_ms);
        rows.push_back(row);
    }
    return rows;
}

json station_periods_json(const station_periods_figures &p)
{
    json stations = json::array();
    for (const station_period_figures &st : p.stations) {
        json rows = json::array();
        for (const station_period_row &r : st.rows)
            rows.push_back(json{{"start", r.start},
                                {"units", r.units},
                                {"first_passed", r.first_passed},
                                {"first_pass_yield_percent", or_null(r.first_pass_yield_percent)}});
        stations.push_back(json{{"station", or_null(st.station)}, {"rows", rows}});
    }
    return json{{"per", per(p.hourly)}, {"stations", stations}};
}

// The inherited count is units here, though checks_json writes the same field as "failures".
// "checks" repeats the mode as an array, so a reader need not split the joined name at its commas.
json failure_modes_json(const failure_modes_figures &f)
{
    json rows = json::array();
    for (const failure_mode_figures &m : f.modes)
        rows.push_back(json{{"mode", m.name},
                            {"checks", m.checks},
                            {"units", m.count},
                            {"share_percent", or_null(m.share_percent)},
                            {"cumulative_percent", or_null(m.cumulative_percent)}});
    return json{{"units", f.units}, {"modes", rows}, {"other_units", f.other_units}};
}

// readings, mean, standard_deviation and ppk cover all of the station's readings; charted, centre,
// the limits and cpk only those kept for the chart. A station with 800 readings keeps its latest
// 500, so mean and centre can differ. With one reading charted, centre is still a number while
// sigma and the limits are null.
json control_json(const control_figures &c)
{
    json points = json::array();
    for (const a0_point &p : c.points)
        points.push_back(json{{"started", p.started}, {"a0", p.a0}});
    // A break repeats its point's time and reading, so it can be read without searching points;
    // rules is a list because one point can break several.
    json breaks = json::array();
    for (const rule_break &b : c.rule_breaks)
        breaks.push_back(json{{"started", b.started}, {"a0", b.a0}, {"rules", b.rules}});
    return json{{"station", or_null(c.station)},
                {"readings", c.readings},
                {"mean", c.mean},
                {"standard_deviation", c.standard_deviation},
                {"ppk", or_null(c.ppk)},
                {"charted", c.charted},
                {"moving_ranges", c.moving_ranges},
                {"centre", c.centre},
                {"moving_range_mean", or_null(c.moving_range_mean)},
                {"sigma_within", or_null(c.sigma_within)},
                {"lcl", or_null(c.lcl)},
                {"ucl", or_null(c.ucl)},
                {"moving_range_ucl", or_null(c.moving_range_ucl)},
                {"cpk", or_null(c.cpk)},
                {"points", points},
                {"rule_breaks", breaks}};
}

json a0_control_json(const a0_control_figures &control)
{
    json stations = json::array();
    for (const control_figures &c : control.stations)
        stations.push_back(control_json(c));
    return json{{"kept_per_station", control.kept_per_station},
                {"limits", limits_json(control.limits)},
                {"stations", stations}};
}

} // namespace

// The object keeps members in the order they are first set, so the order of these statements is
// the order of the output. Setting a name again would replace its value and leave it in its old
// place.
json summary_json(const figures &f)
{
    json s{{"format", "kesta-summary/1"},
           {"passes", f.passes},
           {"runs", f.runs},
           {"from", or_null(f.from)},
           {"to", or_null(f.to)},
           {"verdicts", counts_json(f.verdicts)},
           {"yield",
            {{"passed", f.yield.passed},
             {"ran", f.yield.out_of},
             {"percent", or_null(f.yield.value)}}},
           {"modules", modules_json(f.modules)},
           {"other_modules", pass_fail_json(f.other_modules)}};
    json texts = json::array();
    for (const failure_text_figures &t : f.failure_texts)
        texts.push_back(json{{"text", t.text}, {"count", t.count}});
    // The list is copied in, so it has to be filled first; the same holds for stations below.
    s["failure_texts"] = texts;
    s["other_failure_texts"] = f.other_failure_texts;
    s["analogue_a0"] = a0_json(f.analogue_a0);
    s["checks"] = checks_json(f.checks);
    s["other_check_failures"] = f.other_check_failures;
    json stations = json::array();
    for (const station_figures &st : f.stations) {
        json row{{"station", or_null(st.station)}};
        add_verdicts(row, st.verdicts);
        stations.push_back(row);
    }
    s["stations"] = stations;
    s["units"] = units_json(f.units);
    // With no duration the two stand in the order older summaries gave them.
    const duration_figures &d = f.duration_ms;
    s["duration_ms"] =
        d.passes == 0
            ? json{{"passes", d.passes}, {"p95", nullptr}, {"median", nullptr}}
            : json{{"passes", d.passes}, {"median", or_null(d.median)}, {"p95", or_null(d.p95)}};
    s["periods"] = periods_json(f.periods);
    s["sockets"] = sockets_json(f);
    s["batches"] = batches_json(f.batches);
    // Added for the page: the members above keep their order and values.
    s["station_table"] = groups_json(f.station_table, "station");
    s["operators"] = groups_json(f.operators, "operator");
    s["station_periods"] = station_periods_json(f.station_periods);
    s["failure_modes"] = failure_modes_json(f.failure_modes);
    s["a0_control"] = a0_control_json(f.a0_control);
    return s;
}

// Texts in the figures must be valid UTF-8: dump, with its default error handling, throws on a
// broken sequence. A text cut to a bound therefore has to end on a whole character.
std::string json_summary(const figures &f)
{
    // ASCII only: every control character and every non-ASCII character as
    // \u, so a terminal shows the object as it is.
    return summary_json(f).dump(2, ' ', true) + "\n";
}

} // namespace summary
