/*
 * Folds records one at a time into a tally and turns a finished tally into the figures as JSON.
 * count_record is the way in: it updates totals, histograms, capped name tables, per-unit
 * histories and small heaps of latest entries, so no record has to be kept unless attempts are
 * asked for. summary_json is the way out and reads the tally without changing it, so it can follow
 * any number of counted records, even none. The tally is the one state shared between the two
 * halves. Start times are compared as text throughout, which gives time order only while records
 * write them in one fixed form.
 */
#include "summary_figures.h"

#include "checks.h"
#include "record_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace summary {

namespace {

namespace verdict = record_format::verdict;

// Texts kept for the page's table of latest passes are cut to these bytes.
constexpr std::size_t kept_text = 128;
// Limit for one pass's failures joined into a single text, for the latest passes and the kept
// attempts alike. The ellipsis that cut adds comes on top of it.
constexpr std::size_t kept_failures = 400;
// Every text kept as a key (a failure, a check's name, a station, a serial
// number) is cut to this many bytes, marked with U+2026: texts that differ
// only past it are counted as one.
constexpr std::size_t kept_key = 4096;

// Durations: exact to the millisecond below 2^14 ms; above, 1024 buckets per
// power of two, so a bucket is at most 1/1024 of its value wide.
constexpr long long exact_durations = 1 << 14;

// Maps a duration to its histogram index. 20000 ms has its highest bit at 14 and step (20000 >> 4)
// & 1023 = 226, giving 16384 + 0 + 226 = 16610. ms must not be negative, as the cast would make it
// a huge index. With power at most 62 the index stays below 66560, which bounds the histogram
// whatever the durations.
std::size_t duration_bucket(long long ms)
{
    if (ms < exact_durations)
        return static_cast<std::size_t>(ms);
    // Ends as the position of the highest set bit, 62 being the highest a positive 64-bit value
    // can have.
    int power = 14;
    while (power < 62 && (ms >> (power + 1)) != 0)
        ++power;
    // The ten bits below the highest one. The mask drops the highest bit itself, which power
    // already accounts for.
    const long long step = (ms >> (power - 10)) & 1023;
    return static_cast<std::size_t>(exact_durations + (power - 14) * 1024LL + step);
}

// Inverse of duration_bucket, giving the lower edge of the bucket: 16610 goes back to 20000, and
// so does the bucket's other content up to 20015. A reported median or p95 is therefore never
// above the duration it stands for. The two functions must change together.
long long bucket_duration(std::size_t bucket)
{
    const auto b = static_cast<long long>(bucket);
    if (b < exact_durations)
        return b;
    const long long power = 14 + (b - exact_durations) / 1024;
    const long long step = (b - exact_durations) % 1024;
    return (1LL << power) + (step << (power - 10));
}

// A text cut to at most limit bytes, never inside a UTF-8 sequence.
std::string cut(std::string_view s, std::size_t limit)
{
    if (s.size() <= limit)
        return std::string(s);
    // s[end] is the first byte to be dropped, and exists because s is longer than limit. While it
    // is a continuation byte the cut would split a character, so end moves back to that
    // character's first byte. A two-byte character at bytes 1 and 2 with limit 2 gives end = 1 and
    // is dropped whole.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
        --end;
    return std::string(s.substr(0, end)) + "\u2026";
}

// A verdict that is none of the four named here counts as interrupted, so the five counts add up
// to the number of calls.
void add_verdict(verdict_counts &c, std::string_view v)
{
    if (v == verdict::pass)
        ++c.pass;
    else if (v == verdict::fail)
        ++c.fail;
    else if (v == verdict::not_opened)
        ++c.not_opened;
    else if (v == verdict::error)
        ++c.error;
    else
        ++c.interrupted;
}

// Once the table holds distinct_limit names, those in it go on counting and a new one goes to
// other. No call is lost: the entries and other together equal the number of calls. Which names
// get an entry depends on the order they are met in.
template <typename Map> void count_bounded(Map &counts, long long &other, std::string_view text)
{
    const std::string name = cut(text, kept_key);
    const auto it = counts.find(name);
    if (it != counts.end())
        ++it->second;
    else if (counts.size() < distinct_limit)
        counts.emplace(name, 1);
    else
        ++other;
}

// Keeps the last_kept passes with the latest start times in a heap, at a cost that does not depend
// on how many were seen. The vector is left in heap order, not time order, so a reader has to sort
// it. A pass that started with the oldest one kept does not replace it.
void keep_latest(tally &t, recent_pass pass)
{
    // The heap functions put the greatest element in front. Comparing with > turns this round, so
    // front() is the oldest pass, the one to give up next.
    const auto older = [](const recent_pass &a, const recent_pass &b) {
        return a.started > b.started; // the oldest kept on top
    };
    if (t.latest.size() < last_kept) {
        t.latest.push_back(std::move(pass));
        std::push_heap(t.latest.begin(), t.latest.end(), older);
    } else if (pass.started > t.latest.front().started) {
        // Moves the oldest pass to the back, where it is overwritten. The push then restores the
        // heap, without which front() would no longer be the oldest.
        std::pop_heap(t.latest.begin(), t.latest.end(), older);
        t.latest.back() = std::move(pass);
        std::push_heap(t.latest.begin(), t.latest.end(), older);
    }
}

// Gives a text a small number to store in each unit in place of the text. The number is the text's
// index in n.list, and ids finds it again, so the two must grow together. -1 means the table is
// full; callers also use -1 for a record without the name, so both end up in the same group.
int name_id(names &n, std::string_view text)
{
    std::string name = cut(text, kept_key);
    const auto it = n.ids.find(name);
    if (it != n.ids.end())
        return it->second;
    if (n.list.size() >= distinct_limit)
        return -1;
    const int id = static_cast<int>(n.list.size());
    // The list takes its copy first, because the next line moves name away.
    n.list.push_back(name);
    n.ids.emplace(std::move(name), id);
    return id;
}

// The checks a failed pass failed, in the record's order, each once, joined
// by a byte no check's name holds in practice; "" none.
constexpr char mode_separator = '\x1f';

// Two passes get the same text only when they failed the same checks in the same order. Failures
// of checks A, B and A give A and B with one separator between them. A failed pass that names no
// check gives the empty text, which is a mode of its own.
std::string mode_of(const record_facts &r)
{
    std::vector<std::string_view> checks;
    const auto add = [&checks](std::string_view name) {
        if (std::find(checks.begin(), checks.end(), name) == checks.end())
            checks.push_back(name);
    };
    // The record's own list of checks is used whenever it has one, even an empty one. The failure
    // texts stand in only for records without it.
    if (r.has_checks) {
        for (const std::string_view name : r.failed_checks)
            add(name);
    } else {
        for (const std::string_view text : r.failures)
            add(check_of_failure(text));
    }
    std::string mode;
    for (const std::string_view name : checks) {
        if (!mode.empty())
            mode += mode_separator;
        // Cut after the duplicates were sought on whole names, so two long names that differ late
        // may appear here as the same text twice.
        mode.append(cut(name, kept_text));
    }
    return mode;
}

// Splits what mode_of joined. For A, separator, B (size 3) it takes A at 0 to 1, then B at 2 to 3,
// then at becomes 4 and the loop ends.
json mode_checks(const std::string &mode)
{
    json checks = json::array();
    std::size_t at = 0;
    // Without the test for empty, a mode with no checks would give a list holding one empty name.
    while (at <= mode.size() && !mode.empty()) {
        // find gives npos after the last separator; the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(mode.find(mode_separator, at), mode.size());
        checks.push_back(mode.substr(at, end - at));
        at = end + 1;
    }
    return checks;
}

// For display only: a check's name may itself hold a comma, so code that needs the names takes
// mode_checks.
std::string mode_text(const std::string &mode)
{
    std::string s = mode;
    std::string out;
    for (const char c : s) {
        if (c == mode_separator)
            out += ", ";
        else
            out += c;
    }
    return out;
}

// Durations count only for passes that ran to a verdict of pass or fail, as in the overall
// histogram, so duration_count can be lower than the group's passes. Buckets are filled as they
// occur, not laid out in full for every station and operator.
void add_group(group_counts &g, std::string_view v, bool ran, const record_facts &r)
{
    add_verdict(g.verdicts, v);
    if (ran && r.has_duration) {
        ++g.durations[duration_bucket(r.duration_ms)];
        ++g.duration_count;
    }
}

double one_decimal(double percent)
{
    return std::round(percent * 10) / 10;
}

// Null rather than 0 when there is nothing to take a share of, so no data can be told from a yield
// of nothing. 2 of 3 gives 66.666..., rounded to 66.7.
json percent_of(long long part, long long whole)
{
    if (whole == 0)
        return nullptr;
    return one_decimal(100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// The yield is taken over passes that ran only: 8 pass, 2 fail and 5 interrupted give 80, not
// 53.3.
json verdicts_json(const verdict_counts &c)
{
    return json{{verdict::pass, c.pass},
                {verdict::fail, c.fail},
                {verdict::not_opened, c.not_opened},
                {verdict::interrupted, c.interrupted},
                {verdict::error, c.error},
                {"yield_percent", percent_of(c.pass, c.pass + c.fail)}};
}

// The value at 0-based rank in the A0 histogram's order.
int a0_at(const tally &t, long long rank)
{
    // Subtracts each value's count from rank until rank falls inside one. With counts 2 and 1 for
    // the two lowest values, rank 2 leaves 0 after the first and lands on the second. rank must be
    // below the number of readings, or the fallback is returned.
    for (std::size_t i = 0; i < t.a0.size(); ++i) {
        if (rank < t.a0[i])
            return static_cast<int>(i) + lowest_a0;
        rank -= t.a0[i];
    }
    return highest_a0;
}

json a0_json(const tally &t)
{
    json a0{{"readings", t.a0_count}};
    json limits = nullptr;
    // The limits are reported even when there is no reading to set against them.
    if (t.a0_limited)
        limits = json{{"low", t.a0_low}, {"high", t.a0_high}};
    if (t.a0_count == 0) {
        a0["lowest"] = a0["median"] = a0["highest"] = nullptr;
        a0["limits"] = limits;
        a0["histogram"] = json::array();
        return a0;
    }
    const int low = a0_at(t, 0);
    const int high = a0_at(t, t.a0_count - 1);
    // The two middle readings: ranks 1 and 2 of four, and rank 2 twice of five.
    const int mid_low = a0_at(t, (t.a0_count - 1) / 2);
    const int mid_high = a0_at(t, t.a0_count / 2);
    a0["lowest"] = low;
    // An even sum is halved in integers so that the JSON shows a whole number: 3 and 5 give 4,
    // while 3 and 4 give 3.5.
    if ((mid_low + mid_high) % 2 == 0)
        a0["median"] = (mid_low + mid_high) / 2;
    else
        a0["median"] = (mid_low + mid_high) / 2.0;
    a0["highest"] = high;
    a0["limits"] = limits;

    // Up to 40 bins of one width over the readings and the limits.
    long long from = low;
    long long to = high;
    if (t.a0_limited) {
        // The limits come from a record and may lie outside the histogram's range. Clamping keeps
        // the index into t.a0 below within its bounds.
        from = std::clamp<long long>(std::min<long long>(from, t.a0_low), lowest_a0, highest_a0);
        to = std::clamp<long long>(std::max<long long>(to, t.a0_high), lowest_a0, highest_a0);
    }
    // The number of values divided by 40 and rounded up, which is what keeps the bins to 40. From
    // 0 to 99 is 100 values: (99 + 40) / 40 = 3, so 34 bins.
    const long long width = std::max<long long>(1, (to - from + 40) / 40);
    json bins = json::array();
    for (long long start = from; start <= to; start += width) {
        long long n = 0;
        // The last bin may reach past the highest value there is, so v is checked against it too.
        // The bin is still reported at its full width.
        for (long long v = start; v < start + width && v <= highest_a0; ++v)
            n += t.a0[static_cast<std::size_t>(v - lowest_a0)];
        bins.push_back(json{{"from", start}, {"to", start + width - 1}, {"count", n}});
    }
    a0["histogram"] = bins;
    return a0;
}

json modules_json(const tally &t)
{
    json modules = json::array();
    pass_fail no_answer;
    bool any_no_answer = false;
    for (const auto &[module, counts] : t.modules) {
        // Records with no module id are added together whatever software version they carry, and
        // written as one row with nulls after the others.
        if (module.id == -1) {
            no_answer.pass += counts.pass;
            no_answer.fail += counts.fail;
            any_no_answer = true;
            continue;
        }
        modules.push_back(
            json{{"module_id", module.id},
                 {"software_version",
                  module.software_version == -1 ? json(nullptr) : json(module.software_version)},
                 {verdict::pass, counts.pass},
                 {verdict::fail, counts.fail}});
    }
    if (any_no_answer)
        modules.push_back(json{{"module_id", nullptr},
                               {"software_version", nullptr},
                               {verdict::pass, no_answer.pass},
                               {verdict::fail, no_answer.fail}});
    return modules;
}

// Equal counts are ordered by name, so the same counts give the same output whatever order the
// records came in.
template <typename Map> std::vector<std::pair<std::string, long long>> most_first(const Map &counts)
{
    std::vector<std::pair<std::string, long long>> v(counts.begin(), counts.end());
    std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return v;
}

json checks_json(const tally &t)
{
    // Failures that found no place in the table are part of the total, so shares stay true when it
    // is full. Counts 6 and 3 with 1 other give 60 and 30, and the cumulative share ends at 90,
    // not 100.
    long long total = t.other_check_failures;
    for (const auto &entry : t.check_failures)
        total += entry.second;
    json checks = json::array();
    long long running = 0;
    for (const auto &[name, n] : most_first(t.check_failures)) {
        // The cumulative share is taken from the running count, since adding up the rounded shares
        // would add up their rounding too.
        running += n;
        checks.push_back(json{{"name", name},
                              {"failures", n},
                              {"share_percent", percent_of(n, total)},
                              {"cumulative_percent", percent_of(running, total)}});
    }
    return checks;
}

// Works from the unit histories alone: a unit counts once in each yield, however often it was
// tested. First-pass yield looks at the earliest attempt and last-pass yield at the latest.
json units_json(const tally &t)
{
    long long first_passed = 0;
    long long last_passed = 0;
    std::map<long long, long long> attempts_to_pass;
    std::vector<std::pair<std::string, const unit_history *>> failing;
    for (const auto &[serial, u] : t.units) {
        first_passed += u.first_passed ? 1 : 0;
        last_passed += u.last_passed ? 1 : 0;
        // 0 means the unit has not passed yet, and such units are left out of the table of
        // attempts.
        if (u.attempts_to_pass > 0)
            ++attempts_to_pass[u.attempts_to_pass];
        if (!u.last_passed)
            failing.emplace_back(serial, &u);
    }
    // Puts the units in order of serial number. Serials are keys of t.units and so distinct, which
    // means the pointers beside them never decide the order.
    std::sort(failing.begin(), failing.end());
    const auto seen = static_cast<long long>(t.units.size());
    json units{
        {"seen", seen},
        {"first_pass_yield",
         {{"passed", first_passed}, {"units", seen}, {"percent", percent_of(first_passed, seen)}}},
        {"last_pass_yield",
         {{"passed", last_passed}, {"units", seen}, {"percent", percent_of(last_passed, seen)}}}};
    json by_attempts = json::array();
    for (const auto &[attempts, n] : attempts_to_pass)
        by_attempts.push_back(json{{"attempts", attempts}, {"units", n}});
    units["attempts_to_first_pass"] = by_attempts;
    json still = json::array();
    // A negative id is either no name in the record or a name met after the table was full, and
    // both are written as null.
    const auto name_or_null = [](const names &n, int id) {
        return id < 0 ? json(nullptr) : json(n.list[static_cast<std::size_t>(id)]);
    };
    for (const auto &[serial, u] : failing)
        still.push_back(
            json{{"serial", serial},
                 {"attempts", u->attempts},
                 {"last_started", u->last_started},
                 {"station", name_or_null(t.station_names, u->last_station)},
                 {"operator", name_or_null(t.operator_names, u->last_operator)},
                 {"last_failures",
                  u->last_mode < 0
                      ? json::array()
                      : mode_checks(t.modes.list[static_cast<std::size_t>(u->last_mode)])}});
    units["still_failing"] = still;
    return units;
}

json duration_json(const tally &t)
{
    json d{{"passes", t.duration_count}};
    // Walks the histogram from the shortest duration up, taking each count off rank until rank
    // falls inside a bucket.
    const auto at_rank = [&t](long long rank) { // 1-based
        for (std::size_t i = 0; i < t.durations.size(); ++i) {
            if (rank <= t.durations[i])
                return bucket_duration(i);
            rank -= t.durations[i];
        }
        return 0LL;
    };
    if (t.duration_count == 0) {
        d["median"] = d["p95"] = nullptr;
        return d;
    }
    // Nearest rank: the smallest value with at least p of the passes at or below it.
    const long long n = t.duration_count;
    // For an even count this is the lower of the two middle passes: rank 2 of 4. It is not
    // averaged as the median in a0_json is.
    d["median"] = at_rank((n + 1) / 2);
    // Adding 99 rounds the rank up: 20 passes give 1999 / 100 = 19, and 10 passes give 1049 / 100
    // = 10, the longest.
    d["p95"] = at_rank((n * 95 + 99) / 100);
    return d;
}

// Each socket's passes, the records of no socket last: none at all when no
// record names a socket.
json sockets_json(const tally &t)
{
    json rows = json::array();
    if (!t.any_socket)
        return rows;
    const auto row_of = [](json socket, const socket_counts &c) {
        json row{{"socket", std::move(socket)}, {"passes", c.passes}};
        row.update(verdicts_json(c.verdicts));
        return row;
    };
    // Key 0 is where count_record puts records without a socket, so it is passed over here and
    // written below with null.
    for (const auto &[socket, c] : t.sockets)
        if (socket != 0)
            rows.push_back(row_of(socket, c));
    const auto none = t.sockets.find(0);
    if (none != t.sockets.end())
        rows.push_back(row_of(nullptr, none->second));
    return rows;
}

// The yield by batch, a batch passing when all its units did, beside the
// yield by unit over the same records. A batch none of whose units failed
// but one of which did not run its checks to the end is left out of the
// yield, as such a pass is left out of the unit's.
json batches_json(const tally &t)
{
    long long passed = 0;
    long long failed = 0;
    long long incomplete = 0;
    // A failure outweighs an incomplete pass: a batch with both counts as failed. Two batches of
    // four units with one failing unit between them give a batch yield of 50 and a unit yield of
    // 87.5.
    for (const auto &entry : t.batches) {
        const batch_state &b = entry.second;
        if (b.failed)
            ++failed;
        else if (b.incomplete)
            ++incomplete;
        else
            ++passed;
    }
    // Counts passes that ran, so a unit tested twice within its batches counts twice.
    const long long ran = t.batched_units.pass + t.batched_units.fail;
    return json{{"batches", static_cast<long long>(t.batches.size())},
                {verdict::pass, passed},
                {verdict::fail, failed},
                {"incomplete", incomplete},
                {"yield_percent", percent_of(passed, passed + failed)},
                {"unit_passed", t.batched_units.pass},
                {"unit_ran", ran},
                {"unit_yield_percent", percent_of(t.batched_units.pass, ran)}};
}

// Hours when the passes span three days or fewer, else days.
bool is_hourly(const tally &t)
{
    // Collects the dates that hold a record. Dates without one add nothing to the count, however
    // many lie between.
    std::set<std::string> days;
    for (const auto &entry : t.hours)
        days.insert(entry.first.substr(0, 10));
    return days.size() <= 3;
}

json periods_json(const tally &t)
{
    // Rows exist only for hours or days that hold a record; gaps are not filled with zeros. An
    // hour's key such as 2026-12-22T18 becomes 2026-12-22T18:00:00Z, and a day's is its first ten
    // characters.
    const bool hourly = is_hourly(t);
    std::map<std::string, verdict_counts> periods;
    if (hourly) {
        for (const auto &[hour, c] : t.hours)
            periods[hour + ":00:00Z"] = c;
    } else {
        for (const auto &[hour, c] : t.hours) {
            verdict_counts &d = periods[hour.substr(0, 10)];
            d.pass += c.pass;
            d.fail += c.fail;
            d.not_opened += c.not_opened;
            d.interrupted += c.interrupted;
            d.error += c.error;
        }
    }
    json rows = json::array();
    for (const auto &[start, c] : periods) {
        json row{{"start", start}};
        row.update(verdicts_json(c));
        rows.push_back(row);
    }
    return json{{"per", hourly ? "hour" : "day"}, {"rows", rows}};
}

// Nearest rank, as duration_json.
json median_of(const group_counts &g)
{
    if (g.duration_count == 0)
        return nullptr;
    // Rank 3 of 5 durations, found by walking the buckets upwards. This relies on g.durations
    // being in order of bucket.
    long long rank = (g.duration_count + 1) / 2;
    for (const auto &[bucket, n] : g.durations) {
        if (rank <= n)
            return bucket_duration(bucket);
        rank -= n;
    }
    return nullptr;
}

// Units by where (or by whom) their first attempt was made: pass counts
// those that passed it.
std::map<int, pass_fail> first_attempts(const tally &t, bool by_station)
{
    // Key -1 gathers units whose first attempt named no station or operator, or one for which
    // name_id had no room. A unit is only made by a pass that ran, so one that did not pass its
    // first attempt failed it.
    std::map<int, pass_fail> firsts;
    for (const auto &entry : t.units) {
        const unit_history &u = entry.second;
        pass_fail &f = firsts[by_station ? u.first_station : u.first_operator];
        ++(u.first_passed ? f.pass : f.fail);
    }
    return firsts;
}

json group_row(const char *key, const json &name, const group_counts &g, const pass_fail &first)
{
    json row{{key, name}};
    row.update(verdicts_json(g.verdicts));
    // Units are those first tested here. One that began at another station and was retested here
    // adds to this row's passes but not to its units.
    row["units"] = first.pass + first.fail;
    row["first_pass_yield_percent"] = percent_of(first.pass, first.pass + first.fail);
    row["median_duration_ms"] = median_of(g);
    return row;
}

// Stations or operators: passes, yield, first-pass yield of the units first
// tested there, median duration.
json groups_json(const tally &t, bool by_station)
{
    const std::map<std::string, group_counts> &groups =
        by_station ? t.station_groups : t.operator_groups;
    const names &n = by_station ? t.station_names : t.operator_names;
    const std::map<int, pass_fail> firsts = first_attempts(t, by_station);
    const char *key = by_station ? "station" : "operator";
    json rows = json::array();
    for (const auto &[name, g] : groups) {
        // A group can lack an id, because ids are given only for passes that ran and had a serial
        // number. Its row then has 0 units and a null first-pass yield. The lookup works because
        // group keys and name_id cut names to the same length.
        const auto id = n.ids.find(name);
        const auto first = id == n.ids.end() ? firsts.end() : firsts.find(id->second);
        rows.push_back(
            group_row(key, name, g, first == firsts.end() ? pass_fail{} : first->second));
    }
    const group_counts &none = by_station ? t.no_station_group : t.no_operator_group;
    const bool any = by_station ? t.any_station : t.any_operator;
    const verdict_counts &c = none.verdicts;
    // The row for records without a name is written only when some other record has one. Otherwise
    // it would just repeat the totals.
    if (any && c.pass + c.fail + c.not_opened + c.interrupted + c.error > 0) {
        const auto first = firsts.find(-1);
        rows.push_back(
            group_row(key, nullptr, none, first == firsts.end() ? pass_fail{} : first->second));
    }
    return rows;
}

// First-pass yield per hour or day and station: the units whose first
// attempt was made there then, and how many passed it.
json station_periods_json(const tally &t)
{
    // The same choice of hour or day as periods_json makes, so rows of the two can be matched by
    // start.
    const bool hourly = is_hourly(t);
    std::map<int, std::map<std::string, pass_fail>> by_station;
    for (const auto &entry : t.units) {
        const unit_history &u = entry.second;
        const std::string start =
            hourly ? u.first_started.substr(0, 13) + ":00:00Z" : u.first_started.substr(0, 10);
        pass_fail &f = by_station[u.first_station][start];
        ++(u.first_passed ? f.pass : f.fail);
    }
    json stations = json::array();
    // In order of id: the null station first if there is one, then stations in the order their
    // names were first met.
    for (const auto &[id, periods] : by_station) {
        json rows = json::array();
        for (const auto &[start, f] : periods)
            rows.push_back(json{{"start", start},
                                {"units", f.pass + f.fail},
                                {"first_passed", f.pass},
                                {"first_pass_yield_percent", percent_of(f.pass, f.pass + f.fail)}});
        stations.push_back(
            json{{"station", id < 0 ? json(nullptr)
                                    : json(t.station_names.list[static_cast<std::size_t>(id)])},
                 {"rows", rows}});
    }
    return json{{"per", hourly ? "hour" : "day"}, {"stations", stations}};
}

// Units by the checks their first failed attempt failed together, most
// first, with the cumulative share.
json failure_modes_json(const tally &t)
{
    std::map<int, long long> counts;
    long long total = 0;
    for (const auto &entry : t.units)
        if (!entry.second.first_failed.empty()) {
            // A unit counts once, under the mode of its earliest failed attempt, whatever it
            // failed later and even if it has passed since.
            ++counts[entry.second.first_failed_mode];
            ++total;
        }
    std::vector<std::pair<std::string, long long>> modes;
    long long other = 0;
    for (const auto &[id, n] : counts) {
        // Modes met after the table was full. They stay in total, so the listed shares may add up
        // to less than 100.
        if (id < 0)
            other += n;
        else
            modes.emplace_back(t.modes.list[static_cast<std::size_t>(id)], n);
    }
    std::sort(modes.begin(), modes.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    json rows = json::array();
    long long running = 0;
    for (const auto &[mode, n] : modes) {
        running += n;
        rows.push_back(json{{"mode", mode_text(mode)},
                            {"checks", mode_checks(mode)},
                            {"units", n},
                            {"share_percent", percent_of(n, total)},
                            {"cumulative_percent", percent_of(running, total)}});
    }
    return json{{"units", total}, {"modes", rows}, {"other_units", other}};
}

// The sums cover every reading, while the heap keeps only the latest control_kept for the chart.
// Mean and overall deviation thus need no stored readings.
void keep_reading(a0_series &a, std::string_view started, int a0)
{
    ++a.n;
    a.sum += a0;
    a.squares += static_cast<long long>(a0) * a0;
    const auto older = [](const a0_reading &x, const a0_reading &y) {
        return x.started > y.started;
    };
    // The same scheme as keep_latest: the oldest reading kept is in front and gives way to a later
    // one.
    if (a.latest.size() < control_kept) {
        a.latest.push_back({std::string(started), a0});
        std::push_heap(a.latest.begin(), a.latest.end(), older);
    } else if (started > a.latest.front().started) {
        std::pop_heap(a.latest.begin(), a.latest.end(), older);
        a.latest.back() = {std::string(started), a0};
        std::push_heap(a.latest.begin(), a.latest.end(), older);
    }
}

json number_or_null(bool has, double v)
{
    return has ? json(v) : json(nullptr);
}

json control_row(const json &station, const a0_series &a, const tally &t)
{
    // A copy, because the tally must not change and its heap is not in time order, which the
    // moving ranges and the run rules depend on.
    std::vector<a0_reading> points = a.latest;
    std::stable_sort(points.begin(), points.end(), [](const a0_reading &x, const a0_reading &y) {
        return x.started < y.started;
    });
    std::vector<double> x;
    for (const a0_reading &p : points)
        x.push_back(p.a0);
    const control_chart c = individuals(x);
    // Must not be 0, as the mean divides by it. The callers see to that: a station gets its series
    // only with its first reading, and the series without a station is checked beforehand.
    const double n = static_cast<double>(a.n);
    // Readings 2, 4 and 6 give sum 12, squares 56 and mean 4, so the deviation below is the root
    // of (56 - 12 * 4) / 2, which is 2.
    const double mean = static_cast<double>(a.sum) / n;
    // Sample standard deviation from exact sums.
    const double sd =
        a.n > 1 ? std::sqrt((static_cast<double>(a.squares) - static_cast<double>(a.sum) * mean) /
                            (n - 1))
                : 0;
    const double low = static_cast<double>(t.a0_low);
    const double high = static_cast<double>(t.a0_high);
    double cpk = 0;
    double ppk = 0;
    // The two differ only in their sigma: cpk takes the short-term one from the charted points,
    // ppk the deviation of all readings. Both use the mean of all readings and the limits last in
    // force, and become null without limits or without spread.
    const bool has_cpk = t.a0_limited && capability(mean, c.sigma, low, high, &cpk);
    const bool has_ppk = t.a0_limited && capability(mean, sd, low, high, &ppk);
    json chart_points = json::array();
    json breaks = json::array();
    // individuals returns one list of rules per value in the order given, so i means the same
    // reading in points and in c.rules.
    for (std::size_t i = 0; i < points.size(); ++i) {
        chart_points.push_back(json{{"started", points[i].started}, {"a0", points[i].a0}});
        if (!c.rules[i].empty())
            breaks.push_back(
                json{{"started", points[i].started}, {"a0", points[i].a0}, {"rules", c.rules[i]}});
    }
    // One reading has no moving range, so the figures built on it are written as null, not as the
    // zeros they would hold.
    const bool charted = points.size() >= 2;
    return json{{"station", station},
                {"readings", a.n},
                {"mean", mean},
                {"standard_deviation", sd},
                {"ppk", number_or_null(has_ppk, ppk)},
                {"charted", static_cast<long long>(points.size())},
                {"moving_ranges", static_cast<long long>(points.empty() ? 0 : points.size() - 1)},
                {"centre", c.centre},
                {"moving_range_mean", number_or_null(charted, c.mr_mean)},
                {"sigma_within", number_or_null(charted, c.sigma)},
                {"lcl", number_or_null(charted, c.lcl)},
                {"ucl", number_or_null(charted, c.ucl)},
                {"moving_range_ucl", number_or_null(charted, c.mr_ucl)},
                {"cpk", number_or_null(has_cpk, cpk)},
                {"points", chart_points},
                {"rule_breaks", breaks}};
}

json a0_control_json(const tally &t)
{
    json stations = json::array();
    for (const auto &[name, a] : t.a0_stations)
        stations.push_back(control_row(name, a, t));
    // An empty series would make control_row divide by 0.
    if (t.a0_no_station.n > 0)
        stations.push_back(control_row(nullptr, t.a0_no_station, t));
    return json{
        {"kept_per_station", static_cast<long long>(control_kept)},
        {"limits", t.a0_limited ? json{{"low", t.a0_low}, {"high", t.a0_high}} : json(nullptr)},
        {"stations", stations}};
}

} // namespace

// Control chart of single values in time order, with sigma estimated from the differences between
// neighbours so that a slow drift does not widen the limits much. 10, 12, 11, 13 have ranges 2, 1,
// 2 with mean 1.667 and centre 11.5; sigma is 1.478, the limits are 7.07 and 15.93, and the range
// limit is 5.445. rules gets one list per value on every return path, so callers may index it
// freely.
control_chart individuals(const std::vector<double> &x)
{
    control_chart c;
    const std::size_t n = x.size();
    c.rules.assign(n, {});
    if (n == 0)
        return c;
    double sum = 0;
    for (const double v : x)
        sum += v;
    c.centre = sum / static_cast<double>(n);
    // What a single value is left with: both limits on the centre.
    c.lcl = c.ucl = c.centre;
    if (n < 2)
        return c;
    double ranges = 0;
    for (std::size_t i = 1; i < n; ++i)
        ranges += std::fabs(x[i] - x[i - 1]);
    c.mr_mean = ranges / static_cast<double>(n - 1);
    c.sigma = c.mr_mean / 1.128;
    c.lcl = c.centre - 3 * c.sigma;
    c.ucl = c.centre + 3 * c.sigma;
    c.mr_ucl = 3.267 * c.mr_mean;
    // No two neighbours differ, so all values are equal. There is no rule to break, and the
    // division below would be by 0.
    if (c.sigma == 0)
        return c;
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = (x[i] - c.centre) / c.sigma;
    // How many of the `span` points up to i lie beyond `at` sigma on the side of sign.
    const auto beyond = [&z](std::size_t i, std::size_t span, double at, int sign) {
        int count = 0;
        // i + 1 must be at least span, or the unsigned start would wrap. The tests on i before
        // each call below ensure it.
        for (std::size_t k = i + 1 - span; k <= i; ++k)
            count += sign * z[k] > at ? 1 : 0;
        return count;
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<int> &r = c.rules[i];
        // The side of the centre this point is on. The rules over several points count only those
        // on the same side.
        const int sign = z[i] > 0 ? 1 : -1;
        if (std::fabs(z[i]) > 3)
            r.push_back(1);
        // Marks the point itself only when it is beyond 2 sigma too. At 2.5, 0.3 and 2.1 sigma,
        // the third point breaks the rule; had the third been at 0.3, it would not.
        if (i >= 2 && sign * z[i] > 2 && beyond(i, 3, 2, sign) >= 2)
            r.push_back(2);
        // The same with 1 sigma and at least four of the last five points.
        if (i >= 4 && sign * z[i] > 1 && beyond(i, 5, 1, sign) >= 4)
            r.push_back(3);
        // Eight in a row on one side, marked from the eighth on, so a run of nine marks two
        // points. A value exactly on the centre belongs to neither side and ends the run.
        if (i >= 7 && z[i] != 0 && beyond(i, 8, 0, sign) == 8)
            r.push_back(4);
    }
    return c;
}

// Distance from the mean to the nearer limit in units of 3 sigma. Mean 12, sigma 1 and limits 6
// and 15 give min(3, 6) / 3 = 1, and a mean outside the limits gives a negative index. On false,
// index is left untouched.
bool capability(double mean, double sigma, double low, double high, double *index)
{
    // Written this way round so that a sigma that is not a number is turned down as well.
    if (!(sigma > 0))
        return false;
    *index = std::min(high - mean, mean - low) / (3 * sigma);
    return true;
}

// Adds one record to every part of the tally. Texts are copied or cut into the tally, so nothing
// in it points into the record afterwards. Earliest and latest values are chosen by comparing
// times, so for those the files may come in any order.
void count_record(tally &t, const record_facts &r)
{
    ++t.records;
    const std::string_view v = r.verdict;
    add_verdict(t.verdicts, v);
    // A run is counted by its first pass. When that pass is filtered out, the run's other passes
    // still count but the run does not.
    if (r.pass == 1)
        ++t.runs;

    const std::string_view started = r.started;
    // An empty text means no record yet; it has to be tested first, as it compares below any time.
    if (t.first_started.empty() || started < t.first_started)
        t.first_started.assign(started);
    if (t.last_ended.empty() || r.ended > t.last_ended)
        t.last_ended.assign(r.ended);
    // The first 13 characters reach to the hour: 2026-12-22T18.
    add_verdict(t.hours[std::string(started.substr(0, 13))], v);

    // Only these passes tested a unit to a verdict. Modules, units and durations count no others.
    const bool ran = v == verdict::pass || v == verdict::fail;
    const bool passed = v == verdict::pass;
    if (ran) {
        const module_key module{r.module_id, r.software_version};
        auto it = t.modules.find(module);
        // A module already in the table goes on counting when it is full; new ones then share
        // other_modules.
        if (it == t.modules.end() && t.modules.size() < distinct_limit)
            it = t.modules.emplace(module, pass_fail{}).first;
        pass_fail &m = it == t.modules.end() ? t.other_modules : it->second;
        ++(passed ? m.pass : m.fail);
    }

    // What failed once the line had gone is the station's, not the unit's:
    // an error pass counts no failure, as one that did not open.
    const bool gone = v == verdict::error;
    std::string failures;
    for (const std::string_view text : r.failures) {
        if (!gone)
            count_bounded(t.failure_texts, t.other_failure_texts, text);
        // Stopping here bounds the text for a record with many failures. One byte past the limit
        // is taken from each text so that cut can see there was more: of 500 bytes 401 are taken,
        // which is over 400 and gets the ellipsis, where 400 would look complete.
        if (failures.size() < kept_failures)
            // Enough of each for the cut below to fall where it would.
            failures +=
                (failures.empty() ? "" : "; ") + std::string(text.substr(0, kept_failures + 1));
    }
    // Checks are counted as often as the record names them, unlike in mode_of, where each counts
    // once per pass.
    if (!gone && r.has_checks) {
        for (const std::string_view name : r.failed_checks)
            count_bounded(t.check_failures, t.other_check_failures, name);
    } else if (!gone) {
        for (const std::string_view text : r.failures)
            count_bounded(t.check_failures, t.other_check_failures, check_of_failure(text));
    }

    // -1 stands for no reading. Any other value must lie within lowest_a0 to highest_a0, since it
    // becomes an index straight away.
    if (r.opened && r.a0 != -1) {
        ++t.a0[static_cast<std::size_t>(r.a0 - lowest_a0)];
        ++t.a0_count;
        keep_reading(r.has_station ? t.a0_stations[cut(r.station, kept_key)] : t.a0_no_station,
                     started, static_cast<int>(r.a0));
    }
    // The limits of the latest record that has them win. On equal start times the record counted
    // later does.
    if (r.has_limits && (!t.a0_limited || started >= t.a0_limits_started)) {
        t.a0_limited = true;
        t.a0_limits_started.assign(started);
        t.a0_low = r.low;
        t.a0_high = r.high;
    }

    if (r.has_station) {
        t.any_station = true;
        add_verdict(t.stations[cut(r.station, kept_key)], v);
    } else {
        add_verdict(t.no_station, v);
    }

    if (r.has_station)
        add_group(t.station_groups[cut(r.station, kept_key)], v, ran, r);
    else
        add_group(t.no_station_group, v, ran, r);
    if (r.has_operator) {
        t.any_operator = true;
        add_group(t.operator_groups[cut(r.operator_name, kept_key)], v, ran, r);
    } else {
        add_group(t.no_operator_group, v, ran, r);
    }

    // Socket 0 stands for none, which sockets_json relies on. any_socket remembers whether a
    // record named one at all.
    socket_counts &socket = t.sockets[r.has_socket ? r.socket : 0];
    ++socket.passes;
    add_verdict(socket.verdicts, v);
    t.any_socket = t.any_socket || r.has_socket;
    if (r.has_batch) {
        // The run is part of the key, so a batch name used again in another run is a batch of its
        // own. The line feed keeps the two parts from running together: ab with c and a with bc
        // stay apart.
        std::string key(r.run);
        key += '\n';
        key += cut(r.batch, kept_key);
        batch_state &b = t.batches[key];
        // Both flags stay set once set, so one failed unit decides the batch whatever follows.
        b.failed = b.failed || v == verdict::fail;
        b.incomplete = b.incomplete || !ran;
        if (ran)
            ++(passed ? t.batched_units.pass : t.batched_units.fail);
    }

    // A pass that did not open, was interrupted or broke off with an error is no attempt of the
    // unit's: it changes neither its yield nor its number of attempts.
    if (ran && r.has_serial) {
        unit_history &u = t.units[cut(r.serial, kept_key)];
        const int station = r.has_station ? name_id(t.station_names, r.station) : -1;
        const int person = r.has_operator ? name_id(t.operator_names, r.operator_name) : -1;
        // Only failed passes take a place in the table of modes.
        const int mode = passed ? -1 : name_id(t.modes, mode_of(r));
        // attempts is 0 just for an entry made on this record, which is why it is raised only
        // after these comparisons. On equal start times the record counted first stays the first
        // attempt.
        if (u.attempts == 0 || started < u.first_started) {
            u.first_started.assign(started);
            u.first_passed = passed;
            u.first_station = station;
            u.first_operator = person;
        }
        // With >= a later record of equal start time becomes the last attempt. A single attempt is
        // both first and last.
        if (u.attempts == 0 || started >= u.last_started) {
            u.last_started.assign(started);
            u.last_passed = passed;
            u.last_station = station;
            u.last_operator = person;
            u.last_mode = mode;
        }
        // Kept apart from the first attempt, as a unit may pass first and fail later. Empty means
        // it has not failed.
        if (!passed && (u.first_failed.empty() || started < u.first_failed)) {
            u.first_failed.assign(started);
            u.first_failed_mode = mode;
        }
        ++u.attempts;
        // Taken after the increment, so fail, fail, pass gives 3, and later passes leave it alone.
        // Attempts are numbered in the order records are counted, whereas first and last above go
        // by start time.
        if (passed && u.attempts_to_pass == 0)
            u.attempts_to_pass = u.attempts;
    }

    if (ran && r.has_duration) {
        const std::size_t bucket = duration_bucket(r.duration_ms);
        // Grows only to the longest duration met; duration_bucket sets the ceiling.
        if (t.durations.size() <= bucket)
            t.durations.resize(bucket + 1);
        ++t.durations[bucket];
        ++t.duration_count;
    }

    // The one list here that grows with every record, hence kept only on request.
    if (t.keep_attempts)
        t.attempts.push_back(
            unit_attempt{std::string(started), r.has_station ? cut(r.station, kept_text) : "",
                         r.has_operator ? cut(r.operator_name, kept_text) : "", std::string(v),
                         cut(failures, kept_failures), r.opened && r.a0 != -1, r.a0, r.has_duration,
                         r.duration_ms});

    // The same test as in keep_latest, made beforehand so that the texts are not copied for a pass
    // that would be turned away.
    if (t.latest.size() < last_kept || started > t.latest.front().started)
        keep_latest(t, recent_pass{std::string(started),
                                   r.has_station ? cut(r.station, kept_text) : "", r.has_station,
                                   r.has_serial ? cut(r.serial, kept_text) : "", r.has_serial,
                                   std::string(v), cut(failures, kept_failures)});
}

// Builds the whole document from the tally. With no records it is still complete: from, to and the
// percentages are null, and the counts are 0.
json summary_json(const tally &t)
{
    json s{{"format", "kesta-summary/1"},
           {"passes", t.records},
           {"runs", t.runs},
           {"from", t.records > 0 ? json(t.first_started) : json(nullptr)},
           {"to", t.records > 0 ? json(t.last_ended) : json(nullptr)},
           {"verdicts",
            {{verdict::pass, t.verdicts.pass},
             {verdict::fail, t.verdicts.fail},
             {verdict::not_opened, t.verdicts.not_opened},
             {verdict::interrupted, t.verdicts.interrupted},
             {verdict::error, t.verdicts.error}}},
           {"yield",
            {{"passed", t.verdicts.pass},
             {"ran", t.verdicts.pass + t.verdicts.fail},
             {"percent", percent_of(t.verdicts.pass, t.verdicts.pass + t.verdicts.fail)}}},
           {"modules", modules_json(t)},
           {"other_modules",
            {{verdict::pass, t.other_modules.pass}, {verdict::fail, t.other_modules.fail}}}};
    json texts = json::array();
    for (const auto &[text, n] : most_first(t.failure_texts))
        texts.push_back(json{{"text", text}, {"count", n}});
    s["failure_texts"] = texts;
    s["other_failure_texts"] = t.other_failure_texts;
    s["analogue_a0"] = a0_json(t);
    s["checks"] = checks_json(t);
    s["other_check_failures"] = t.other_check_failures;
    json stations = json::array();
    for (const auto &[name, c] : t.stations) {
        json row{{"station", name}};
        row.update(verdicts_json(c));
        stations.push_back(row);
    }
    // As in groups_json, records without a station get a row only when other records name one.
    if (t.any_station && t.no_station.pass + t.no_station.fail + t.no_station.not_opened +
                                 t.no_station.interrupted + t.no_station.error >
                             0) {
        json row{{"station", nullptr}};
        row.update(verdicts_json(t.no_station));
        stations.push_back(row);
    }
    s["stations"] = stations;
    s["units"] = units_json(t);
    s["duration_ms"] = duration_json(t);
    s["periods"] = periods_json(t);
    s["sockets"] = sockets_json(t);
    s["batches"] = batches_json(t);
    // Added for the page: the members above keep their order and values.
    s["station_table"] = groups_json(t, true);
    s["operators"] = groups_json(t, false);
    s["station_periods"] = station_periods_json(t);
    s["failure_modes"] = failure_modes_json(t);
    s["a0_control"] = a0_control_json(t);
    return s;
}

} // namespace summary
