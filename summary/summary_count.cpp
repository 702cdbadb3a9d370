/*
 * Adds pass records one at a time to a tally, then turns the tally into the figures of a summary.
 * count_record updates counts, histograms and per-unit histories from one record's facts;
 * make_figures reads the tally without changing it, largely through one helper per section. The
 * tally also carries scratch strings (key, failures, check, mode) that are written over from
 * record to record, so two calls must not work on one tally at once. Maps of failure texts, check
 * names, modules and modes stop taking new entries at distinct_limit; those of stations,
 * operators, sockets, batches and units have no such bound here.
 */
#include "summary_figures.h"

#include "checks.h"
#include "fnv1a.h"
#include "record_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace summary {

namespace {

// Texts kept for the page's table of latest passes are cut to these bytes.
constexpr std::size_t kept_text = 128;
// Limit for a pass's failures joined into one text, in the table of latest passes and in the kept
// attempts.
constexpr std::size_t kept_failures = 400;
// Every text kept as a key (a failure, a check's name, a station, a serial
// number) is cut to this many bytes, marked with U+2026: texts that differ
// only past it are counted as one.
constexpr std::size_t kept_key = 4096;

// Durations: exact to the millisecond below 2^14 ms; above, 1024 buckets per
// power of two, so a bucket is at most 1/1024 of its value wide.
constexpr long long exact_durations = 1 << 14;

// ms must not be negative, since it becomes an index. 20010 ms has its highest bit at 2^14, and
// 20010 >> 4 is 1250, whose low ten bits are 226, so the bucket is 16384 + 0 + 226 = 16610. 40000
// ms lies one power higher: 40000 >> 5 is 1250 again, and the bucket is 16384 + 1024 + 226 =
// 17634.
std::size_t duration_bucket(long long ms)
{
    if (ms < exact_durations)
        return static_cast<std::size_t>(ms);
    int power = 14;
    // Finds the highest set bit. Stopping at 62 keeps the shift within the width of a long long,
    // whose highest value bit is 62.
    while (power < 62 && (ms >> (power + 1)) != 0)
        ++power;
    // The ten bits just below the highest one; the mask drops the highest bit itself, which power
    // already tells.
    const long long step = (ms >> (power - 10)) & 1023;
    return static_cast<std::size_t>(exact_durations + (power - 14) * 1024LL + step);
}

// The inverse of duration_bucket, giving the lowest duration of the bucket: 16610 gives 2^14 +
// (226 << 4) = 20000, also for the 20010 ms counted there. A median or percentile read back this
// way is thus never above the duration measured. Both functions must change together.
long long bucket_duration(std::size_t bucket)
{
    const auto b = static_cast<long long>(bucket);
    if (b < exact_durations)
        return b;
    const long long power = 14 + (b - exact_durations) / 1024;
    const long long step = (b - exact_durations) % 1024;
    return (1LL << power) + (step << (power - 10));
}

// A text cut to at most limit bytes, never inside a UTF-8 sequence,
// appended to out.
void append_cut(std::string &out, std::string_view s, std::size_t limit)
{
    if (s.size() <= limit) {
        out.append(s.data(), s.size());
        return;
    }
    // s[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back to that character's lead byte: with a limit of 128 and a
    // two-byte character at 127 and 128, end becomes 127 and the character is dropped whole.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
        --end;
    // The mark comes on top of the limit, so a cut text can be a few bytes longer than limit. A
    // text of exactly limit bytes is left unmarked.
    out.append(s.data(), end).append("\u2026");
}

// The same into out, which keeps its room.
const std::string &cut_into(std::string &out, std::string_view s, std::size_t limit)
{
    // s must not be a view of out itself, as its bytes would be cleared before they are copied.
    out.clear();
    append_cut(out, s, limit);
    return out;
}

std::string cut(std::string_view s, std::size_t limit)
{
    std::string out;
    return cut_into(out, s, limit);
}

// The entry of a text (cut to kept_key) in a map ordered by text, found by
// view: a copy is made only for a text new to the map.
template <typename Map> typename Map::mapped_type &entry_of(Map &m, std::string_view text)
{
    // A longer text is stored under its cut form, so looking for it whole would be wasted; it goes
    // straight to the cut key below. Looking up by view needs a map whose comparison takes views.
    if (text.size() <= kept_key) {
        const auto it = m.find(text);
        if (it != m.end())
            return it->second;
    }
    return m[cut(text, kept_key)];
}

// Counts a text under its own name while there is room. Once the map holds distinct_limit texts,
// those already in it go on being counted and new ones add to other, so the entries and other
// together equal the number of calls. Which texts get an entry therefore depends on the order of
// the records. key is only room for the cut text.
template <typename Map>
void count_bounded(Map &counts, long long &other, std::string_view text, std::string &key)
{
    const std::string &name = cut_into(key, text, kept_key);
    const auto it = counts.find(name);
    if (it != counts.end())
        ++it->second;
    else if (counts.size() < distinct_limit)
        counts.emplace(name, 1);
    else
        ++other;
}

// One of the latest passes, its texts written over those of the one it
// replaces, whose room they take.
void fill_pass(recent_pass &p, const record_facts &r, verdict v, const std::string &failures)
{
    p.started.assign(r.started);
    // An absent station is kept as an empty text, so has_station is what tells it from a station
    // whose name is empty.
    cut_into(p.station, r.has_station ? r.station : std::string_view(), kept_text);
    p.has_station = r.has_station;
    cut_into(p.serial, r.has_serial ? r.serial : std::string_view(), kept_text);
    p.has_serial = r.has_serial;
    p.kind = v;
    cut_into(p.failures, failures, kept_failures);
}

// Keeps the last_kept passes with the latest start in a heap, so a record older than all of them
// costs one comparison. The starts are compared as text, which orders by time because they share
// one form. t.failures must already hold this record's joined failures. The vector is left in heap
// order, not in time order.
void keep_latest(tally &t, const record_facts &r, verdict v)
{
    const auto older = [](const recent_pass &a, const recent_pass &b) {
        return a.started > b.started; // the oldest kept on top
    };
    if (t.latest.size() < last_kept) {
        t.latest.emplace_back();
        fill_pass(t.latest.back(), r, v, t.failures);
        std::push_heap(t.latest.begin(), t.latest.end(), older);
    } else if (r.started > t.latest.front().started) {
        // pop_heap moves the oldest pass to the back, where it is written over and pushed in
        // again. A pass that starts at the same instant as the oldest kept does not replace it.
        std::pop_heap(t.latest.begin(), t.latest.end(), older);
        fill_pass(t.latest.back(), r, v, t.failures);
        std::push_heap(t.latest.begin(), t.latest.end(), older);
    }
}

// Gives each distinct name a small number, so that a unit's history holds ints in place of texts.
// The number is the name's position in n.list, and ids and list must grow together for that to
// hold.
int name_id(names &n, std::string_view text, std::string &key)
{
    const std::string &name = cut_into(key, text, kept_key);
    const auto it = n.ids.find(name);
    if (it != n.ids.end())
        return it->second;
    // With the list full a new name gets -1, the value count_record also uses for no name, so its
    // units are counted with the nameless ones.
    if (n.list.size() >= distinct_limit)
        return -1;
    const int id = static_cast<int>(n.list.size());
    n.list.push_back(name);
    n.ids.emplace(name, id);
    return id;
}

// The checks a failed pass failed, in the record's order, each once, joined
// by a byte no check's name holds in practice; "" none.
constexpr char mode_separator = '\x1f';

void add_to_mode(std::string &mode, std::string_view check)
{
    if (!mode.empty())
        mode += mode_separator;
    append_cut(mode, check, kept_text);
}

// checks: room for an older record's checks, kept from record to record.
const std::string &mode_of(const record_facts &r, std::string &mode,
                           std::vector<std::string> &checks)
{
    mode.clear();
    if (r.has_checks) {
        const std::vector<std::string_view> &names = r.failed_checks;
        // A name is taken only if no equal one stands before it: failed checks A, B, A give the
        // mode of A and B. The order is kept, so B, A is another mode than A, B.
        for (auto it = names.begin(); it != names.end(); ++it)
            if (std::find(names.begin(), it, *it) == it)
                add_to_mode(mode, *it);
        return mode;
    }
    // An older record's checks, by its failures: checks[0, kept) each once.
    std::size_t kept = 0;
    for (const std::string_view text : r.failures) {
        if (kept == checks.size())
            checks.emplace_back();
        // checks[kept] is a trial slot: the name is written there first and kept grows only if it
        // is new, so a repeated name is written over by the next one. The strings stay in the
        // vector, beyond kept too, so that their memory serves the next record.
        std::string &name = checks[kept];
        check_of_failure(text, &name);
        const auto end = checks.begin() + static_cast<std::ptrdiff_t>(kept);
        if (std::find(checks.begin(), end, name) == end) {
            add_to_mode(mode, name);
            ++kept;
        }
    }
    return mode;
}

// Takes apart what add_to_mode joined. An empty mode, a failed pass that names no check, gives no
// entry rather than one empty name.
std::vector<std::string> mode_checks(const std::string &mode)
{
    std::vector<std::string> checks;
    std::size_t at = 0;
    while (at <= mode.size() && !mode.empty()) {
        const std::size_t end = std::min(mode.find(mode_separator, at), mode.size());
        checks.push_back(mode.substr(at, end - at));
        // At the last name find gives npos, which min turns into the size; at then lies one past
        // the size and the loop ends.
        at = end + 1;
    }
    return checks;
}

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

// Every verdict is counted, but a duration only when the pass ran its checks to the end, so that
// passes broken off do not pull the median.
void add_group(group_counts &g, verdict v, bool ran, const record_facts &r)
{
    g.verdicts.add(v);
    if (ran && r.has_duration) {
        ++g.durations[duration_bucket(r.duration_ms)];
        ++g.duration_count;
    }
}

double one_decimal(double percent)
{
    return std::round(percent * 10) / 10;
}

// No value, rather than 0, when there is nothing to take a share of, so that "no passes" is not
// read as a yield of 0 %. 2 of 3 is 66.666..., times ten rounds to 667, and gives 66.7.
percent percent_of(long long part, long long whole)
{
    if (whole == 0)
        return std::nullopt;
    return one_decimal(100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// The yield is over passes that ended in pass or fail; the other verdicts are in the tally shown
// beside it but not in the percentage.
verdict_figures verdicts_of(const verdict_tally &c)
{
    return {c, percent_of(c.pass, c.pass + c.fail)};
}

// The value at 0-based rank in the A0 histogram's order.
int a0_at(const tally &t, long long rank)
{
    // Walks up the histogram, taking each value's count off the rank. With counts 2, 0, 3 from
    // lowest_a0 on, rank 1 is lowest_a0 itself; rank 2 becomes 0 after the first value, passes the
    // empty one and gives lowest_a0 + 2.
    for (std::size_t i = 0; i < t.a0.size(); ++i) {
        if (rank < t.a0[i])
            return static_cast<int>(i) + lowest_a0;
        rank -= t.a0[i];
    }
    return highest_a0;
}

a0_figures a0_of(const tally &t)
{
    a0_figures a0;
    a0.readings = t.a0_count;
    // The limits are given even when there is no reading; the other values stay unset then.
    if (t.a0_limited)
        a0.limits = a0_limits{t.a0_low, t.a0_high};
    if (t.a0_count == 0)
        return a0;
    const int low = a0_at(t, 0);
    const int high = a0_at(t, t.a0_count - 1);
    // The two middle ranks, which are the same one for an odd count: 5 readings give ranks 2 and
    // 2, 4 readings give 1 and 2, whose mean is the median.
    const int mid_low = a0_at(t, (t.a0_count - 1) / 2);
    const int mid_high = a0_at(t, t.a0_count / 2);
    a0.lowest = low;
    a0.median = (mid_low + mid_high) / 2.0;
    a0.highest = high;

    // Up to 40 bins of one width over the readings and the limits.
    long long from = low;
    long long to = high;
    if (t.a0_limited) {
        // The axis is widened to show the limits, but they come from the records and may lie
        // outside the range of a reading; clamping keeps the index into t.a0 valid below.
        from = std::clamp<long long>(std::min<long long>(from, t.a0_low), lowest_a0, highest_a0);
        to = std::clamp<long long>(std::max<long long>(to, t.a0_high), lowest_a0, highest_a0);
    }
    // The number of values, to - from + 1, divided by 40 and rounded up. From 100 to 139 the width
    // is 79 / 40 = 1, giving 40 bins; to 140 it is 80 / 40 = 2, giving 21.
    const long long width = std::max<long long>(1, (to - from + 40) / 40);
    for (long long start = from; start <= to; start += width) {
        long long n = 0;
        // The last bin may reach past the highest reading there can be, so the sum stops at
        // highest_a0 while the bin keeps its full width.
        for (long long v = start; v < start + width && v <= highest_a0; ++v)
            n += t.a0[static_cast<std::size_t>(v - lowest_a0)];
        a0.histogram.push_back({start, start + width - 1, n});
    }
    return a0;
}

std::vector<module_figures> modules_of(const tally &t)
{
    std::vector<module_figures> modules;
    pass_fail no_answer;
    bool any_no_answer = false;
    for (const auto &[module, counts] : t.modules) {
        // An id of -1 stands for a module that gave no answer: such entries are added into one
        // row, put last, whatever version they carry.
        if (module.id == -1) {
            no_answer.pass += counts.pass;
            no_answer.fail += counts.fail;
            any_no_answer = true;
            continue;
        }
        modules.push_back({module.id,
                           module.software_version == -1
                               ? std::nullopt
                               : std::optional<long long>(module.software_version),
                           counts});
    }
    if (any_no_answer)
        modules.push_back({std::nullopt, std::nullopt, no_answer});
    return modules;
}

// Highest count first, and equal counts by text, so that the same counts give the same order each
// time.
template <typename Map> std::vector<std::pair<std::string, long long>> most_first(const Map &counts)
{
    std::vector<std::pair<std::string, long long>> v(counts.begin(), counts.end());
    std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return v;
}

// The failures counted without a name are part of the total, so the cumulative share can end below
// 100. With counts 6 and 3 and one other, the shares are 60 and 30 and the cumulative ones 60 and
// 90. The running share is taken from the counts, not by adding rounded shares.
std::vector<ranked_figures> checks_of(const tally &t)
{
    long long total = t.other_check_failures;
    for (const auto &entry : t.check_failures)
        total += entry.second;
    std::vector<ranked_figures> checks;
    long long running = 0;
    for (const auto &[name, n] : most_first(t.check_failures)) {
        running += n;
        checks.push_back({name, n, percent_of(n, total), percent_of(running, total)});
    }
    return checks;
}

unit_figures units_of(const tally &t)
{
    long long first_passed = 0;
    long long last_passed = 0;
    std::map<long long, long long> attempts_to_pass;
    std::vector<std::pair<std::string, const unit_history *>> failing;
    for (const auto &[serial, u] : t.units) {
        first_passed += u.first_passed ? 1 : 0;
        last_passed += u.last_passed ? 1 : 0;
        // 0 means that the unit has not passed yet; such a unit is left out of the distribution.
        if (u.attempts_to_pass > 0)
            ++attempts_to_pass[u.attempts_to_pass];
        if (!u.last_passed)
            failing.emplace_back(serial, &u);
    }
    // Orders by serial number. The serials are the map's keys and so distinct, which means the
    // pointers never decide the order. They point into t.units, which must stay unchanged until
    // the rows are built.
    std::sort(failing.begin(), failing.end());
    unit_figures units;
    units.seen = static_cast<long long>(t.units.size());
    units.first_pass = {first_passed, units.seen, percent_of(first_passed, units.seen)};
    units.last_pass = {last_passed, units.seen, percent_of(last_passed, units.seen)};
    for (const auto &[attempts, n] : attempts_to_pass)
        units.attempts_to_first_pass.push_back({attempts, n});
    const auto name_of = [](const names &n, int id) {
        return id < 0 ? std::nullopt
                      : std::optional<std::string>(n.list[static_cast<std::size_t>(id)]);
    };
    for (const auto &[serial, u] : failing)
        units.still_failing.push_back(
            {serial, u->attempts, record_time_text(u->last_started),
             name_of(t.station_names, u->last_station), name_of(t.operator_names, u->last_operator),
             u->last_mode < 0 ? std::vector<std::string>()
                              : mode_checks(t.modes.list[static_cast<std::size_t>(u->last_mode)])});
    return units;
}

duration_figures duration_of(const tally &t)
{
    duration_figures d;
    d.passes = t.duration_count;
    const auto at_rank = [&t](long long rank) { // 1-based
        for (std::size_t i = 0; i < t.durations.size(); ++i) {
            if (rank <= t.durations[i])
                return bucket_duration(i);
            rank -= t.durations[i];
        }
        return 0LL;
    };
    if (t.duration_count == 0)
        return d;
    // Nearest rank: the smallest value with at least p of the passes at or below it.
    const long long n = t.duration_count;
    // Both divisions round the rank up: of 5 passes the median is the 3rd, of 4 the 2nd. For p95,
    // 20 passes give (1900 + 99) / 100 = 19 and 10 passes give 10, the longest one.
    d.median = at_rank((n + 1) / 2);
    d.p95 = at_rank((n * 95 + 99) / 100);
    return d;
}

// Each station's sockets' passes, the records of no socket last (one row,
// whatever their stations): none at all when no record names a socket.
std::vector<socket_figures> sockets_of(const tally &t, bool *by_station)
{
    std::vector<socket_figures> rows;
    *by_station = false;
    if (!t.any_socket)
        return rows;
    const socket_key *first = nullptr;
    for (const auto &[key, c] : t.sockets) {
        // Socket 0 marks the entry that gathers the records naming no socket; it is added after
        // the loop to come last.
        if (key.socket == 0)
            continue;
        // Each row is compared with the first one only: a single row from another station is
        // enough to set by_station, which tells whether the sockets belong to more than one
        // station.
        if (first == nullptr)
            first = &key;
        else if (first->no_station != key.no_station || first->station != key.station)
            *by_station = true;
        rows.push_back({key.no_station ? std::nullopt : std::optional<std::string>(key.station),
                        key.socket, c.passes, verdicts_of(c.verdicts)});
    }
    const auto none = t.sockets.find(socket_key{});
    if (none != t.sockets.end())
        rows.push_back(
            {std::nullopt, std::nullopt, none->second.passes, verdicts_of(none->second.verdicts)});
    return rows;
}

// The yield by batch, a batch passing when all its units did, beside the
// yield by unit over the same records. A batch none of whose units failed
// but one of which did not run its checks to the end is left out of the
// yield, as such a pass is left out of the unit's.
batch_figures batches_of(const tally &t)
{
    batch_figures b;
    for (const auto &entry : t.batches) {
        const batch_state &state = entry.second;
        // A failed unit decides over an incomplete one: a batch with one fail and one broken-off
        // pass is failed and counts in the yield.
        if (state.failed)
            ++b.failed;
        else if (state.incomplete)
            ++b.incomplete;
        else
            ++b.passed;
    }
    b.batches = static_cast<long long>(t.batches.size());
    b.yield_percent = percent_of(b.passed, b.passed + b.failed);
    // Counted per pass that ran, not per serial number: a unit tried twice in a batch adds two.
    b.unit_passed = t.batched_units.pass;
    b.unit_ran = t.batched_units.pass + t.batched_units.fail;
    b.unit_yield_percent = percent_of(b.unit_passed, b.unit_ran);
    return b;
}

// A record_time is the digits of the time read as one number, so dividing by this leaves the hour:
// 20261222183001123 becomes 2026122218. Dividing that by 100 leaves the day, 20261222.
constexpr record_time hour_digits = 10000000; // minutes, seconds, milliseconds

// Hours when the passes span three days or fewer, else days.
bool is_hourly(const tally &t)
{
    // The days that have a record are counted, not those between the first and the last: records
    // on the 1st, 10th and 20th make three days and give hours.
    std::set<record_time> days;
    for (const auto &entry : t.hours)
        days.insert(entry.first / 100);
    return days.size() <= 3;
}

// The start of a record's hour ("2026-12-22T18:00:00Z"), or its day.
std::string period_start(record_time started, bool hourly)
{
    const std::string text = record_time_text(started);
    return hourly ? text.substr(0, 13) + ":00:00Z" : text.substr(0, 10);
}

periods_figures periods_of(const tally &t)
{
    periods_figures p;
    p.hourly = is_hourly(t);
    std::map<std::string, verdict_tally> periods;
    // Multiplying puts zeros back for minutes and below, so the hour can be written as a time
    // again. By day, several hours fall on one key and are added up; the keys sort as text in time
    // order.
    for (const auto &[hour, c] : t.hours)
        periods[period_start(hour * hour_digits, p.hourly)] += c;
    for (const auto &[start, c] : periods)
        p.rows.push_back({start, verdicts_of(c)});
    return p;
}

// Nearest rank, as duration_of.
std::optional<long long> median_of(const group_counts &g)
{
    if (g.duration_count == 0)
        return std::nullopt;
    long long rank = (g.duration_count + 1) / 2;
    // Relies on the map giving its buckets in rising order, which is the order of the durations.
    for (const auto &[bucket, n] : g.durations) {
        if (rank <= n)
            return bucket_duration(bucket);
        rank -= n;
    }
    return std::nullopt;
}

// Units by where (or by whom) their first attempt was made: pass counts
// those that passed it.
std::map<int, pass_fail> first_attempts(const tally &t, bool by_station)
{
    // The key is the id from name_id; -1 gathers first attempts with no name and those whose name
    // found no room in the list.
    std::map<int, pass_fail> firsts;
    for (const auto &entry : t.units) {
        const unit_history &u = entry.second;
        pass_fail &f = firsts[by_station ? u.first_station : u.first_operator];
        ++(u.first_passed ? f.pass : f.fail);
    }
    return firsts;
}

group_figures group_row(std::optional<std::string> name, const group_counts &g,
                        const pass_fail &first)
{
    return {std::move(name), verdicts_of(g.verdicts), first.pass + first.fail,
            percent_of(first.pass, first.pass + first.fail), median_of(g)};
}

// Stations or operators: passes, yield, first-pass yield of the units first
// tested there, median duration.
std::vector<group_figures> groups_of(const tally &t, bool by_station)
{
    const std::map<std::string, group_counts, std::less<>> &groups =
        by_station ? t.station_groups : t.operator_groups;
    const names &n = by_station ? t.station_names : t.operator_names;
    const std::map<int, pass_fail> firsts = first_attempts(t, by_station);
    std::vector<group_figures> rows;
    for (const auto &[name, g] : groups) {
        // Goes from the name to its id, then to the units first tested there. A group has no id
        // when none of its passes both ran and had a serial number; its row then shows 0 units and
        // no first-pass yield.
        const auto id = n.ids.find(name);
        const auto first = id == n.ids.end() ? firsts.end() : firsts.find(id->second);
        rows.push_back(group_row(name, g, first == firsts.end() ? pass_fail{} : first->second));
    }
    const group_counts &none = by_station ? t.no_station_group : t.no_operator_group;
    const bool any = by_station ? t.any_station : t.any_operator;
    // The row without a name appears only beside named ones: when no record names an operator, the
    // operators' table is empty rather than one row of everything.
    if (any && none.verdicts.total() > 0) {
        const auto first = firsts.find(-1);
        rows.push_back(
            group_row(std::nullopt, none, first == firsts.end() ? pass_fail{} : first->second));
    }
    return rows;
}

// First-pass yield per hour or day and station: the units whose first
// attempt was made there then, and how many passed it.
station_periods_figures station_periods_of(const tally &t)
{
    station_periods_figures p;
    // Hours or days are chosen from all records, as in periods_of, so that both tables use the
    // same periods.
    p.hourly = is_hourly(t);
    std::map<int, std::map<std::string, pass_fail>> by_station;
    for (const auto &entry : t.units) {
        const unit_history &u = entry.second;
        pass_fail &f = by_station[u.first_station][period_start(u.first_started, p.hourly)];
        ++(u.first_passed ? f.pass : f.fail);
    }
    for (const auto &[id, periods] : by_station) {
        station_period_figures station;
        if (id >= 0)
            station.station = t.station_names.list[static_cast<std::size_t>(id)];
        for (const auto &[start, f] : periods)
            station.rows.push_back(
                {start, f.pass + f.fail, f.pass, percent_of(f.pass, f.pass + f.fail)});
        p.stations.push_back(std::move(station));
    }
    return p;
}

// Units by the checks their first failed attempt failed together, most
// first, with the cumulative share.
failure_modes_figures failure_modes_of(const tally &t)
{
    std::map<int, long long> counts;
    failure_modes_figures f;
    // first_failed is negative until a unit fails, so units that never failed are not counted.
    // Units whose mode found no room in the list go to other_units but stay in f.units, so the
    // shares are of every unit that failed.
    for (const auto &entry : t.units)
        if (entry.second.first_failed >= 0) {
            ++counts[entry.second.first_failed_mode];
            ++f.units;
        }
    std::vector<std::pair<std::string, long long>> modes;
    for (const auto &[id, n] : counts) {
        if (id < 0)
            f.other_units += n;
        else
            modes.emplace_back(t.modes.list[static_cast<std::size_t>(id)], n);
    }
    std::sort(modes.begin(), modes.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    long long running = 0;
    for (const auto &[mode, n] : modes) {
        running += n;
        f.modes.push_back(
            {{mode_text(mode), n, percent_of(n, f.units), percent_of(running, f.units)},
             mode_checks(mode)});
    }
    return f;
}

// The count, sum and squares cover every reading, as whole numbers so that no rounding builds up,
// while latest holds only the control_kept newest for the chart. It is a heap with the oldest on
// top, as in keep_latest.
void keep_reading(a0_series &a, record_time started, int a0)
{
    ++a.n;
    a.sum += a0;
    a.squares += static_cast<long long>(a0) * a0;
    const auto older = [](const a0_reading &x, const a0_reading &y) {
        return x.started > y.started;
    };
    if (a.latest.size() < control_kept) {
        a.latest.push_back({started, a0});
        std::push_heap(a.latest.begin(), a.latest.end(), older);
    } else if (started > a.latest.front().started) {
        std::pop_heap(a.latest.begin(), a.latest.end(), older);
        a.latest.back() = {started, a0};
        std::push_heap(a.latest.begin(), a.latest.end(), older);
    }
}

std::optional<double> given(bool has, double v)
{
    return has ? std::optional<double>(v) : std::nullopt;
}

// Mean, standard deviation and ppk come from all of the station's readings, but the centre,
// control limits, rule breaks and cpk's sigma from the latest ones kept, so mean and centre may
// differ. a must hold at least one reading, since the mean divides by a.n; a0_control_of's callers
// of it see to that.
control_figures control_row(std::optional<std::string> station, const a0_series &a, const tally &t)
{
    std::vector<a0_reading> points = a.latest;
    // The copy is in heap order, and the moving ranges and the rules have a meaning only in time
    // order.
    std::stable_sort(points.begin(), points.end(), [](const a0_reading &x, const a0_reading &y) {
        return x.started < y.started;
    });
    std::vector<double> x;
    for (const a0_reading &p : points)
        x.push_back(p.a0);
    const control_chart c = individuals(x);
    const double n = static_cast<double>(a.n);
    // For readings 1, 2 and 3 the sum is 6, the squares 14 and the mean 2, so the deviation is the
    // root of (14 - 6 * 2) / 2, which is 1.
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
    const bool has_cpk = t.a0_limited && capability(mean, c.sigma, low, high, &cpk);
    const bool has_ppk = t.a0_limited && capability(mean, sd, low, high, &ppk);
    control_figures row;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string started = record_time_text(points[i].started);
        row.points.push_back({started, points[i].a0});
        if (!c.rules[i].empty())
            row.rule_breaks.push_back({started, points[i].a0, c.rules[i]});
    }
    // A single point has no moving range, so only the centre is given and the limits are left
    // without a value instead of lying on it.
    const bool charted = points.size() >= 2;
    row.station = std::move(station);
    row.readings = a.n;
    row.mean = mean;
    row.standard_deviation = sd;
    row.ppk = given(has_ppk, ppk);
    row.charted = static_cast<long long>(points.size());
    row.moving_ranges = static_cast<long long>(points.empty() ? 0 : points.size() - 1);
    row.centre = c.centre;
    row.moving_range_mean = given(charted, c.mr_mean);
    row.sigma_within = given(charted, c.sigma);
    row.lcl = given(charted, c.lcl);
    row.ucl = given(charted, c.ucl);
    row.moving_range_ucl = given(charted, c.mr_ucl);
    row.cpk = given(has_cpk, cpk);
    return row;
}

a0_control_figures a0_control_of(const tally &t)
{
    a0_control_figures control;
    control.kept_per_station = static_cast<long long>(control_kept);
    if (t.a0_limited)
        control.limits = a0_limits{t.a0_low, t.a0_high};
    for (const auto &[name, a] : t.a0_stations)
        control.stations.push_back(control_row(name, a, t));
    if (t.a0_no_station.n > 0)
        control.stations.push_back(control_row(std::nullopt, t.a0_no_station, t));
    return control;
}

} // namespace

// Separators are skipped and the digits joined, so 2026-12-22T18:30:01.123Z becomes
// 20261222183001123. Such numbers compare in time order only when the texts have all their fields;
// differences between them are not milliseconds.
record_time record_time_of(std::string_view text)
{
    record_time t = 0;
    for (const char c : text)
        if (c >= '0' && c <= '9')
            t = t * 10 + (c - '0');
    return t;
}

std::string record_time_text(record_time t)
{
    std::string text = "0000-00-00T00:00:00.000Z";
    // Fills the zeros of the pattern from the right with the number's digits. The dashes, colons
    // and letters are not '0' and stay, and a digit just written is not looked at again.
    for (std::size_t i = text.size(); i-- > 0;)
        if (text[i] == '0') {
            text[i] = static_cast<char>('0' + t % 10);
            t /= 10;
        }
    return text;
}

// Control limits for single values, from the mean step between neighbours. For 10, 12, 11 the
// centre is 11 and the mean range (2 + 1) / 2 = 1.5; sigma is 1.5 / 1.128, about 1.33, and the
// limits are about 7.01 and 14.99. rules has one entry per value, also on the early returns, so
// callers may index it by point.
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
    // All values are equal: nothing stands out, and the division by sigma below would fail.
    if (c.sigma == 0)
        return c;
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = (x[i] - c.centre) / c.sigma;
    // How many of the `span` points up to i lie beyond `at` sigma on the side of sign.
    const auto beyond = [&z](std::size_t i, std::size_t span, double at, int sign) {
        int count = 0;
        for (std::size_t k = i + 1 - span; k <= i; ++k)
            count += sign * z[k] > at ? 1 : 0;
        return count;
    };
    // A rule is noted on the point that completes it, and the point itself must lie on the far
    // side: z of 2.5, 0.3, 2.1 gives rule 2 at the third point, with two of three beyond 2. A run
    // longer than eight marks every further point with rule 4. The tests on i also keep i + 1 -
    // span in beyond from wrapping below zero.
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<int> &r = c.rules[i];
        const int sign = z[i] > 0 ? 1 : -1;
        if (std::fabs(z[i]) > 3)
            r.push_back(1);
        if (i >= 2 && sign * z[i] > 2 && beyond(i, 3, 2, sign) >= 2)
            r.push_back(2);
        if (i >= 4 && sign * z[i] > 1 && beyond(i, 5, 1, sign) >= 4)
            r.push_back(3);
        if (i >= 7 && z[i] != 0 && beyond(i, 8, 0, sign) == 8)
            r.push_back(4);
    }
    return c;
}

// The distance from the mean to the nearer limit, in units of three sigma: mean 11, sigma 1 and
// limits 5 and 20 give min(9, 6) / 3 = 2. It is negative when the mean lies outside the limits. On
// false, *index is left as it was.
bool capability(double mean, double sigma, double low, double high, double *index)
{
    // Written as a negation so that a sigma that is not a number is refused too.
    if (!(sigma > 0))
        return false;
    *index = std::min(high - mean, mean - low) / (3 * sigma);
    return true;
}

// Adds one record to every count. The order inside matters: t.failures is built before keep_latest
// reads it, and t.key is used again by several steps. Records may come in any order of time for
// the first and last attempts, but attempts_to_pass follows the order of the calls.
void count_record(tally &t, const record_facts &r)
{
    ++t.records;
    const verdict v = r.kind;
    t.verdicts.add(v);
    // Only a 64-bit hash of each run's name is kept, which bounds the memory per run; two names
    // with one hash would count as one run.
    t.runs.insert(fnv1a_64(r.run));

    const std::string_view started = r.started;
    const record_time started_at = record_time_of(started);
    if (t.first_started.empty() || started < t.first_started)
        t.first_started.assign(started);
    if (t.last_ended.empty() || r.ended > t.last_ended)
        t.last_ended.assign(r.ended);
    t.hours[started_at / hour_digits].add(v);

    const bool ran = v == verdict::pass || v == verdict::fail;
    const bool passed = v == verdict::pass;
    if (ran) {
        const module_key module{r.module_id, r.software_version};
        auto it = t.modules.find(module);
        // A new module is added only while there is room; after that its passes go to
        // other_modules, and those already known go on being counted.
        if (it == t.modules.end() && t.modules.size() < distinct_limit)
            it = t.modules.emplace(module, pass_fail{}).first;
        pass_fail &m = it == t.modules.end() ? t.other_modules : it->second;
        ++(passed ? m.pass : m.fail);
    }

    // What failed once the line had gone is the station's, not the unit's:
    // an error pass counts no failure, as one that did not open.
    const bool gone = v == verdict::error;
    std::string &failures = t.failures;
    failures.clear();
    for (const std::string_view text : r.failures) {
        if (!gone)
            count_bounded(t.failure_texts, t.other_failure_texts, text, t.key);
        if (failures.size() < kept_failures) {
            // Enough of each for the cut below to fall where it would.
            if (!failures.empty())
                failures += "; ";
            const std::string_view head = text.substr(0, kept_failures + 1);
            failures.append(head.data(), head.size());
        }
    }
    // Records that list their failed checks are counted by that list; for older ones the check is
    // worked out from each failure text. Unlike in mode_of, a check named twice in one record
    // counts twice here.
    if (!gone && r.has_checks) {
        for (const std::string_view name : r.failed_checks)
            count_bounded(t.check_failures, t.other_check_failures, name, t.key);
    } else if (!gone) {
        for (const std::string_view text : r.failures) {
            check_of_failure(text, &t.check);
            count_bounded(t.check_failures, t.other_check_failures, t.check, t.key);
        }
    }

    // An a0 of -1 means no reading. Any other value must lie between lowest_a0 and highest_a0, as
    // it indexes the histogram directly.
    if (r.opened && r.a0 != -1) {
        ++t.a0[static_cast<std::size_t>(r.a0 - lowest_a0)];
        ++t.a0_count;
        keep_reading(r.has_station ? entry_of(t.a0_stations, r.station) : t.a0_no_station,
                     started_at, static_cast<int>(r.a0));
    }
    // The limits of the record with the latest start hold for the whole summary; between equal
    // starts, the one counted last. The order in which files are read thus matters only for such
    // ties.
    if (r.has_limits && (!t.a0_limited || started >= t.a0_limits_started)) {
        t.a0_limited = true;
        t.a0_limits_started.assign(started);
        t.a0_low = r.low;
        t.a0_high = r.high;
    }

    if (r.has_station) {
        t.any_station = true;
        entry_of(t.stations, r.station).add(v);
    } else {
        t.no_station.add(v);
    }

    if (r.has_station)
        add_group(entry_of(t.station_groups, r.station), v, ran, r);
    else
        add_group(t.no_station_group, v, ran, r);
    if (r.has_operator) {
        t.any_operator = true;
        add_group(entry_of(t.operator_groups, r.operator_name), v, ran, r);
    } else {
        add_group(t.no_operator_group, v, ran, r);
    }

    // Records without a socket share one key and leave their station out of it. With a socket, the
    // flag for no station keeps such a record apart from one whose station's name is empty.
    socket_counts &socket =
        t.sockets[r.has_socket
                      ? socket_key{!r.has_station,
                                   r.has_station ? cut(r.station, kept_key) : std::string(),
                                   r.socket}
                      : socket_key{}];
    ++socket.passes;
    socket.verdicts.add(v);
    t.any_socket = t.any_socket || r.has_socket;
    if (r.has_batch) {
        std::string &key = t.key;
        // The run is part of the key, so the same batch name in two runs makes two batches.
        key.assign(r.run.data(), r.run.size());
        key += '\n';
        append_cut(key, r.batch, kept_key);
        auto it = t.batches.find(key);
        if (it == t.batches.end())
            it = t.batches.emplace(key, batch_state{}).first;
        batch_state &b = it->second;
        // Both flags stay set once set, so the order of a batch's records does not matter.
        b.failed = b.failed || v == verdict::fail;
        b.incomplete = b.incomplete || !ran;
        if (ran)
            ++(passed ? t.batched_units.pass : t.batched_units.fail);
    }

    if (ran && r.has_serial) {
        // The three name_id calls each write into t.key, so the serial number must be put there
        // after them. Their results are numbers and outlive that.
        const int station = r.has_station ? name_id(t.station_names, r.station, t.key) : -1;
        const int person = r.has_operator ? name_id(t.operator_names, r.operator_name, t.key) : -1;
        // A failed pass that names no check has the empty mode, with an id of its own; -1 is left
        // for a pass, or for a mode that found no room.
        const int mode = passed ? -1 : name_id(t.modes, mode_of(r, t.mode, t.checks), t.key);
        cut_into(t.key, r.serial, kept_key);
        auto it = t.units.find(t.key);
        if (it == t.units.end())
            it = t.units.emplace(t.key, unit_history{}).first;
        unit_history &u = it->second;
        // The first attempt gives way only to an earlier start, the last also to an equal one. Two
        // attempts at the same instant thus leave the one counted first as the first and the one
        // counted second as the last.
        if (u.attempts == 0 || started_at < u.first_started) {
            u.first_started = started_at;
            u.first_passed = passed;
            u.first_station = station;
            u.first_operator = person;
        }
        if (u.attempts == 0 || started_at >= u.last_started) {
            u.last_started = started_at;
            u.last_passed = passed;
            u.last_station = station;
            u.last_operator = person;
            u.last_mode = mode;
        }
        // The earliest failed attempt by start, whatever order the records come in;
        // failure_modes_of counts each unit once by its mode.
        if (!passed && (u.first_failed < 0 || started_at < u.first_failed)) {
            u.first_failed = started_at;
            u.first_failed_mode = mode;
        }
        // Raised before the test, so that a pass at the first try gives 1, and fail, fail, pass
        // gives 3. Later passes do not change it.
        ++u.attempts;
        if (passed && u.attempts_to_pass == 0)
            u.attempts_to_pass = u.attempts;
    }

    if (ran && r.has_duration) {
        const std::size_t bucket = duration_bucket(r.duration_ms);
        // Grows only as far as the longest duration seen; duration_bucket's power stops at 62, so
        // it never exceeds 16384 + 49 * 1024 = 66560 buckets.
        if (t.durations.size() <= bucket)
            t.durations.resize(bucket + 1);
        ++t.durations[bucket];
        ++t.duration_count;
    }

    // This list gets an entry for every record, so it is filled only when the tally asks for it.
    if (t.keep_attempts)
        t.attempts.push_back(unit_attempt{
            std::string(started), r.has_station ? cut(r.station, kept_text) : "",
            r.has_operator ? cut(r.operator_name, kept_text) : "", v, cut(failures, kept_failures),
            r.opened && r.a0 != -1, r.a0, r.has_duration, r.duration_ms});

    keep_latest(t, r, v);
}

// May be called on an empty tally: the time span stays unset and shares without a base have no
// value.
figures make_figures(const tally &t)
{
    figures f;
    f.passes = t.records;
    f.runs = static_cast<long long>(t.runs.size());
    if (t.records > 0) {
        f.from = t.first_started;
        f.to = t.last_ended;
    }
    f.verdicts = t.verdicts;
    f.yield = {t.verdicts.pass, t.verdicts.pass + t.verdicts.fail,
               percent_of(t.verdicts.pass, t.verdicts.pass + t.verdicts.fail)};
    f.modules = modules_of(t);
    f.other_modules = t.other_modules;
    for (const auto &[text, n] : most_first(t.failure_texts))
        f.failure_texts.push_back({text, n});
    f.other_failure_texts = t.other_failure_texts;
    f.analogue_a0 = a0_of(t);
    f.checks = checks_of(t);
    f.other_check_failures = t.other_check_failures;
    for (const auto &[name, c] : t.stations)
        f.stations.push_back({name, verdicts_of(c)});
    // Passes without a station get a row only when others name one; otherwise it would just repeat
    // the totals.
    if (t.any_station && t.no_station.total() > 0)
        f.stations.push_back({std::nullopt, verdicts_of(t.no_station)});
    f.units = units_of(t);
    f.duration_ms = duration_of(t);
    f.periods = periods_of(t);
    f.sockets = sockets_of(t, &f.sockets_by_station);
    f.batches = batches_of(t);
    f.station_table = groups_of(t, true);
    f.operators = groups_of(t, false);
    f.station_periods = station_periods_of(t);
    f.failure_modes = failure_modes_of(t);
    f.a0_control = a0_control_of(t);
    return f;
}

} // namespace summary
