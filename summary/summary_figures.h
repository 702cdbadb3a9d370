// What --summary counts, record by record, and the figures made of it: the
// one source of the text, JSON and CSV summaries and of the report page.
//
//   count_record(t, facts)  adds one record's facts (record_read.h: read
//                  and checked by record/, let through by the filters) to t.
//                  An older record's failures without its checks are
//                  counted by check through checks.h's check_of_failure.
//   make_figures(t)  every figure as a value (struct figures); the JSON,
//                  text and CSV are written from it alone, the page from it
//                  and from the tally's latest passes, which the figures do
//                  not carry.
//   summary_json(figures)  the figures as one JSON object, the members the
//                  README lists: their names are in summary_json.cpp alone.
//
// Memory: a tally grows with the number of distinct units (serial numbers),
// stations, sockets, batches, hours that hold a pass, and the units still
// failing; never with the number of records. Every other table is bounded: A0 is a counting
// histogram over the readings a module can give; durations are a counting
// histogram exact to the millisecond below 16,384 ms and within 0.1% above;
// distinct failure texts, check names and modules are kept up to
// distinct_limit each, and the rest counted together as "other"; every text
// kept (failures, check names, stations, serial numbers) is cut to 4 KB; the
// last_kept latest passes are kept for the page, each text cut to a bound.
#ifndef KESTA_SUMMARY_FIGURES_H
#define KESTA_SUMMARY_FIGURES_H

#include "record_format.h"
#include "record_read.h"
#include "record_verdict.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace summary {

using json = nlohmann::ordered_json; // the figures, in the order they are listed

constexpr std::size_t distinct_limit = 1000;
constexpr std::size_t last_kept = 200;
constexpr int lowest_a0 = record_format::lowest_a0;
constexpr int highest_a0 = record_format::highest_a0;

// A module as it named itself; -1 where it gave no answer.
struct module_key {
    long long id;
    long long software_version;
    bool operator<(const module_key &o) const
    {
        return id != o.id ? id < o.id : software_version < o.software_version;
    }
};

struct pass_fail {
    long long pass = 0;
    long long fail = 0;
};

// A record's time (record_read.h's is_record_time) as a number that orders
// as the text does: its digits, 2026-12-22T18:30:01.123Z as
// 20261222183001123; record_time_text gives the text back.
using record_time = long long;
record_time record_time_of(std::string_view text);
std::string record_time_text(record_time t);

// Texts many units share (stations, operators, failure modes) kept once,
// each unit holding an index; past distinct_limit a text is not kept (-1).
struct names {
    std::unordered_map<std::string, int> ids;
    std::vector<std::string> list;
};

// One unit's passes that ran their checks, by the time they started.
// Stations, operators and modes are indices into the tally's names; -1 none.
struct unit_history {
    record_time first_started = 0;
    record_time last_started = 0;
    bool first_passed = false;
    bool last_passed = false;
    long long attempts = 0;
    long long attempts_to_pass = 0; // attempts up to its first pass read; 0: none yet
    int first_station = -1;
    int first_operator = -1;
    int last_station = -1;
    int last_operator = -1;
    int last_mode = -1;            // the checks its latest attempt failed
    record_time first_failed = -1; // when its first failed attempt started; -1 none
    int first_failed_mode = -1;    // the checks that attempt failed
};

// A0 of one station: every reading in sums (exact), the latest control_kept
// in a min-heap on started, for the control chart, which needs time order.
constexpr std::size_t control_kept = 500;
struct a0_reading {
    record_time started = 0;
    int a0 = 0;
};
struct a0_series {
    long long n = 0;
    long long sum = 0;
    long long squares = 0;
    std::vector<a0_reading> latest;
};

// An individuals chart over readings in time order: centre the mean, sigma
// the average moving range / 1.128, limits at 3 sigma, the moving range's
// upper limit 3.267 times its mean. rules[i]: the Western Electric rules
// (1-4) point i breaks, each against the points up to it: 1 beyond 3 sigma;
// 2 two of three beyond 2 sigma on its side; 3 four of five beyond 1 sigma
// on its side; 4 eight in a row on one side of the centre. Under two
// readings, or no spread, sigma is 0 and no rule is tested.
struct control_chart {
    double centre = 0;
    double mr_mean = 0;
    double sigma = 0;
    double lcl = 0;
    double ucl = 0;
    double mr_ucl = 0;
    std::vector<std::vector<int>> rules;
};
control_chart individuals(const std::vector<double> &x);
// (the nearer limit - mean) / (3 sigma): Cpk with the moving-range sigma,
// Ppk with the overall standard deviation; false when sigma is 0.
bool capability(double mean, double sigma, double low, double high, double *index);

// One attempt on one unit, for the unit's own page (--report --serial SN):
// kept only then, so memory grows with that unit's attempts.
struct unit_attempt {
    std::string started;
    std::string station; // "" none
    std::string operator_name;
    verdict kind = verdict::pass;
    std::string failures; // joined with "; ", cut to a bound
    bool has_a0 = false;
    long long a0 = 0;
    bool has_duration = false;
    long long duration_ms = 0;
};

// Passes of one station or one operator: verdicts and durations.
struct group_counts {
    verdict_tally verdicts;
    std::map<std::size_t, long long> durations; // sparse, by duration_bucket
    long long duration_count = 0;
};

// A station's socket: socket 1 of one station is not socket 1 of another.
// Named stations first, then the sockets of no station; socket_key{} holds
// the records of no socket, whatever their station.
struct socket_key {
    bool no_station = false;
    std::string station;
    long long socket = 0;
    bool operator<(const socket_key &o) const
    {
        if (no_station != o.no_station)
            return !no_station;
        return station != o.station ? station < o.station : socket < o.socket;
    }
};

// A socket's passes: every verdict, and all of them.
struct socket_counts {
    long long passes = 0;
    verdict_tally verdicts;
};

// A batch as its units' records tell it: passed when every unit passed.
struct batch_state {
    bool failed = false;     // a unit failed a check
    bool incomplete = false; // a unit did not run its checks to the end
};

struct recent_pass {
    std::string started;
    std::string station; // "" none
    bool has_station = false;
    std::string serial;
    bool has_serial = false;
    verdict kind = verdict::pass;
    std::string failures; // joined with "; ", cut to a bound
};

struct tally {
    long long records = 0;
    verdict_tally verdicts;
    // A run is its run id, however many sockets' first passes it has and
    // whether or not its first pass was let through (the ids' hashes: a
    // long log's ids need not all be kept).
    std::unordered_set<std::uint64_t> runs;
    std::string first_started;
    std::string last_ended;

    std::map<module_key, pass_fail> modules;
    pass_fail other_modules;
    std::unordered_map<std::string, long long> failure_texts;
    long long other_failure_texts = 0;
    std::unordered_map<std::string, long long> check_failures;
    long long other_check_failures = 0;

    std::array<long long, highest_a0 - lowest_a0 + 1> a0{};
    long long a0_count = 0;
    bool a0_limited = false; // the limits of the latest record that had them
    std::string a0_limits_started;
    long long a0_low = 0;
    long long a0_high = 0;

    // Texts as keys are found by view (std::less<>), without a copy.
    std::map<std::string, verdict_tally, std::less<>> stations;
    verdict_tally no_station;
    bool any_station = false;

    std::map<socket_key, socket_counts> sockets;
    bool any_socket = false;
    // By run and batch id, so ids that repeat across runs stay apart.
    std::unordered_map<std::string, batch_state> batches;
    pass_fail batched_units; // the records of batches that ran their checks

    std::unordered_map<std::string, unit_history> units;

    std::vector<long long> durations; // counting histogram, see duration_bucket
    long long duration_count = 0;

    std::map<record_time, verdict_tally> hours; // 2026122218: an hour's record_time / 10^7

    std::vector<recent_pass> latest; // a min-heap on started, at most last_kept

    // Added for the page's stations, operators and failure modes.
    std::map<std::string, group_counts, std::less<>> station_groups;
    group_counts no_station_group;
    std::map<std::string, group_counts, std::less<>> operator_groups;
    group_counts no_operator_group;
    bool any_operator = false;
    names station_names;
    names operator_names;
    names modes; // a failure mode: the failed checks, joined with ", "
    std::map<std::string, a0_series, std::less<>> a0_stations;
    a0_series a0_no_station;

    bool keep_attempts = false; // set before counting: the unit's page
    std::vector<unit_attempt> attempts;

    // Room for a key being looked up and for a pass's failures, kept from
    // record to record so counting one allocates nothing new.
    std::string key;
    std::string mode;
    std::string failures;
    std::string check;               // an older record's check, by its failure
    std::vector<std::string> checks; // an older record's checks, for its mode
};

void count_record(tally &t, const record_facts &record);

// The figures, each a value made from the tally once. A share is in percent
// to one decimal, none where its whole is 0; a text or number the records
// may not give is none there too.
using percent = std::optional<double>;

// A row's passes by verdict, with the yield of those that ran their checks.
struct verdict_figures {
    verdict_tally counts;
    percent yield_percent;
};

// Of out_of passes (or units), how many passed.
struct yield_figures {
    long long passed = 0;
    long long out_of = 0;
    percent value;
};

struct module_figures {
    std::optional<long long> module_id; // none: the module gave no answer
    std::optional<long long> software_version;
    pass_fail counts;
};

struct failure_text_figures {
    std::string text;
    long long count = 0;
};

struct a0_limits {
    long long low = 0;
    long long high = 0;
};

struct a0_bin {
    long long from = 0;
    long long to = 0;
    long long count = 0;
};

struct a0_figures {
    long long readings = 0;
    std::optional<long long> lowest;
    std::optional<double> median; // x.5 between two readings, else whole
    std::optional<long long> highest;
    std::optional<a0_limits> limits;
    std::vector<a0_bin> histogram;
};

// A check (count: its failures) or a failure mode (count: its units), most
// first, with its share and the running share.
struct ranked_figures {
    std::string name;
    long long count = 0;
    percent share_percent;
    percent cumulative_percent;
};

struct station_figures {
    std::optional<std::string> station; // none: the records of no station
    verdict_figures verdicts;
};

struct attempts_figures {
    long long attempts = 0;
    long long units = 0;
};

struct failing_unit {
    std::string serial;
    long long attempts = 0;
    std::string last_started;
    std::optional<std::string> station;
    std::optional<std::string> operator_name;
    std::vector<std::string> last_failures; // the checks its latest attempt failed
};

struct unit_figures {
    long long seen = 0;
    yield_figures first_pass;
    yield_figures last_pass;
    std::vector<attempts_figures> attempts_to_first_pass;
    std::vector<failing_unit> still_failing;
};

struct duration_figures {
    long long passes = 0;
    std::optional<long long> median;
    std::optional<long long> p95;
};

struct period_figures {
    std::string start; // "2026-12-22T18:00:00Z" by the hour, "2026-12-22" by the day
    verdict_figures verdicts;
};

struct periods_figures {
    bool hourly = true;
    std::vector<period_figures> rows;
};

struct socket_figures {
    std::optional<std::string> station; // none: of no station (or of no socket)
    std::optional<long long> socket;    // none: the records of no socket
    long long passes = 0;
    verdict_figures verdicts;
};

struct batch_figures {
    long long batches = 0;
    long long passed = 0;
    long long failed = 0;
    long long incomplete = 0;
    percent yield_percent;
    long long unit_passed = 0;
    long long unit_ran = 0;
    percent unit_yield_percent;
};

// A station or an operator of the page's tables.
struct group_figures {
    std::optional<std::string> name;
    verdict_figures verdicts;
    long long units = 0;
    percent first_pass_yield_percent;
    std::optional<long long> median_duration_ms;
};

struct station_period_row {
    std::string start;
    long long units = 0;
    long long first_passed = 0;
    percent first_pass_yield_percent;
};

struct station_period_figures {
    std::optional<std::string> station;
    std::vector<station_period_row> rows;
};

struct station_periods_figures {
    bool hourly = true;
    std::vector<station_period_figures> stations;
};

// name: the checks, joined with ", "; count: the units.
struct failure_mode_figures : ranked_figures {
    std::vector<std::string> checks;
};

struct failure_modes_figures {
    long long units = 0;
    std::vector<failure_mode_figures> modes;
    long long other_units = 0;
};

struct a0_point {
    std::string started;
    int a0 = 0;
};

struct rule_break {
    std::string started;
    int a0 = 0;
    std::vector<int> rules;
};

// A station's A0 under control: see individuals() and capability().
struct control_figures {
    std::optional<std::string> station;
    long long readings = 0;
    double mean = 0;
    double standard_deviation = 0;
    std::optional<double> ppk;
    long long charted = 0;
    long long moving_ranges = 0;
    double centre = 0;
    // None under two readings charted.
    std::optional<double> moving_range_mean;
    std::optional<double> sigma_within;
    std::optional<double> lcl;
    std::optional<double> ucl;
    std::optional<double> moving_range_ucl;
    std::optional<double> cpk;
    std::vector<a0_point> points;
    std::vector<rule_break> rule_breaks;
};

struct a0_control_figures {
    long long kept_per_station = 0;
    std::optional<a0_limits> limits;
    std::vector<control_figures> stations;
};

struct figures {
    long long passes = 0;
    long long runs = 0;
    std::optional<std::string> from; // none: no pass
    std::optional<std::string> to;
    verdict_tally verdicts;
    yield_figures yield;
    std::vector<module_figures> modules;
    pass_fail other_modules;
    std::vector<failure_text_figures> failure_texts;
    long long other_failure_texts = 0;
    a0_figures analogue_a0;
    std::vector<ranked_figures> checks;
    long long other_check_failures = 0;
    std::vector<station_figures> stations;
    unit_figures units;
    duration_figures duration_ms;
    periods_figures periods;
    std::vector<socket_figures> sockets;
    // The sockets are of more than one station: each row names its station.
    bool sockets_by_station = false;
    batch_figures batches;
    // Added for the page.
    std::vector<group_figures> station_table;
    std::vector<group_figures> operators;
    station_periods_figures station_periods;
    failure_modes_figures failure_modes;
    a0_control_figures a0_control;
};

figures make_figures(const tally &t);
json summary_json(const figures &f);

// One spelling of each kind of number, for the text, the CSV and the page.
std::string whole(long long v);
std::string decimal(double v);                                 // one decimal: "33.3"
std::string figure(const percent &v);                          // one decimal, or "" for none
std::string figure(const std::optional<long long> &v);         // or "" for none
std::string fixed(const std::optional<double> &v, int places); // or "none"
std::string exact(const std::optional<double> &v);             // as the JSON has it, or ""
std::string a0_median(double median);                          // "500" or "500.5"

// Writing the figures (summary_print.cpp, report.cpp); the caller checks
// the stream for errors.
std::string text_summary(const figures &f);
std::string csv_summary(const figures &f);
std::string json_summary(const figures &f);
// --export passes: one CSV row per pass, kesta's checks one column each
// ("pass", "fail", or empty where the pass did not make it or the record
// does not say); the header row first.
std::string passes_header();
std::string passes_row(const record_facts &record);
// What every page holds in its first bytes: a file that holds it may be
// replaced (file_guard.h).
inline constexpr char page_mark[] = "<title>kesta: pass summary</title>";
// What the page says it was made from: the files, the filters as given
// (each "--name value"), and when it was made (a record's time).
struct page_source {
    std::vector<std::string> files;
    std::vector<std::string> filters;
    std::string made;
    std::string unit; // the serial number of a unit's page; "" the line's page
};
// The page: a header, the figures that matter first as tiles, the charts,
// the tables, and the figures as text (the text summary, as given) last in
// a closed section.
void print_report(const figures &f, const std::string &text, const tally &t,
                  const page_source &source, std::FILE *out);

} // namespace summary

#endif
