#include "summary.h"

#include "record_format.h"
#include "stop.h"
#include "summary_figures.h"
#include "summary_scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using summary::record_json;
namespace key = record_format::key;
namespace verdict = record_format::verdict;

// A record is well under a few kilobytes; a "line" far longer is not one,
// and is skipped without being held.
constexpr std::size_t longest_line = 1 << 20;

// ---------------------------------------------------------------------------
// Options

// A time as the records write it, or the start of the span it names:
// "2026-12-22" is 2026-12-22T00:00:00.000Z. *whole_day: only a date given.
bool normalise_time(std::string_view text, bool until, std::string *normal)
{
    static const char full[] = "0000-00-00T00:00:00.000Z";
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.ddd";
    std::string_view t = text;
    if (!t.empty() && t.back() == 'Z')
        t.remove_suffix(1);
    // Whole fields only: a date, then the hour, minutes, seconds, milliseconds.
    static const std::size_t lengths[] = {10, 13, 16, 19, 23};
    if (std::find(std::begin(lengths), std::end(lengths), t.size()) == std::end(lengths))
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (shape[i] == 'd' ? !digit : t[i] != shape[i])
            return false;
    }
    const auto field = [&t](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    if (field(5) < 1 || field(5) > 12 || field(8) < 1 || field(8) > 31)
        return false;
    if (t.size() > 10 && field(11) > 23)
        return false;
    if (t.size() > 13 && field(14) > 59)
        return false;
    if (t.size() > 16 && field(17) > 60)
        return false;
    *normal = std::string(t) + (full + t.size());
    // --until a date takes in that whole day.
    if (until && t.size() == 10)
        *normal = std::string(t) + "T23:59:59.999Z";
    return true;
}

} // namespace

int parse_summary_options(int count, const char *const args[], summary_options *options,
                          std::FILE *err)
{
    summary_options o;
    bool options_end = false;
    for (int i = 0; i < count; ++i) {
        const std::string_view arg = args[i];
        if (options_end || arg == "-" || arg.substr(0, 2) != "--") {
            o.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name(arg.substr(0, equals));
        static const char *const known[] = {"--since", "--until",  "--station", "--serial",
                                            "--host",  "--format", "--report"};
        if (std::find_if(std::begin(known), std::end(known),
                         [&name](const char *k) { return name == k; }) == std::end(known)) {
            std::fprintf(err, "kesta: unknown option %s (kesta --help lists the options)\n",
                         name.c_str());
            return 1;
        }
        std::string value;
        if (equals != std::string_view::npos) {
            value = std::string(arg.substr(equals + 1));
        } else if (i + 1 < count) {
            value = args[++i];
        } else {
            std::fprintf(err, "kesta: %s needs a value\n", name.c_str());
            return 1;
        }
        if (name == "--since" || name == "--until") {
            std::string &time = name == "--since" ? o.since : o.until;
            if (!normalise_time(value, name == "--until", &time)) {
                std::fprintf(err,
                             "kesta: %s takes a time in UTC as the records write it "
                             "(2026-12-22T18:30:01.123Z, or less from the right) or a "
                             "date (2026-12-22)\n",
                             name.c_str());
                return 1;
            }
        } else if (value.empty()) {
            std::fprintf(err, "kesta: %s needs a value\n", name.c_str());
            return 1;
        } else if (name == "--station") {
            o.stations.push_back(value);
        } else if (name == "--serial") {
            o.serials.push_back(value);
        } else if (name == "--host") {
            o.hosts.push_back(value);
        } else if (name == "--report") {
            o.report = value;
        } else if (value == "text" || value == "json" || value == "csv") {
            o.format = value == "text"   ? summary_format::text
                       : value == "json" ? summary_format::json
                                         : summary_format::csv;
        } else {
            std::fprintf(err, "kesta: --format is text, json or csv\n");
            return 1;
        }
    }
    if (o.files.empty()) {
        std::fprintf(err, "Usage: kesta --summary FILE...\n");
        return 1;
    }
    *options = std::move(o);
    return 0;
}

namespace {

// ---------------------------------------------------------------------------
// Records

bool is_time(const record_json &j)
{
    // 2026-12-22T18:30:01.123Z: fixed width, so texts order as times do.
    if (!j.is_string())
        return false;
    const std::string &s = j.get_ref<const std::string &>();
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != sizeof shape - 1)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (shape[i] == 'd' ? !digit : s[i] != shape[i])
            return false;
    }
    return true;
}

// How a member fits what a record holds.
enum class fit { yes, no, out_of_range };

// An integer from low to high. A number too large for 64 bits reads as
// unsigned or, past that, as a whole float: out of range, not a wrong kind.
fit integer_in(const record_json &j, long long low, long long high)
{
    if (j.is_number_unsigned()) {
        const unsigned long long v = j.get<unsigned long long>();
        return v <= static_cast<unsigned long long>(high) && static_cast<long long>(v) >= low
                   ? fit::yes
                   : fit::out_of_range;
    }
    if (j.is_number_integer()) {
        const long long v = j.get<long long>();
        return v >= low && v <= high ? fit::yes : fit::out_of_range;
    }
    if (j.is_number_float()) {
        const double v = j.get<double>();
        return std::isfinite(v) && v == std::floor(v) ? fit::out_of_range : fit::no;
    }
    return fit::no;
}

fit yes_if(bool b)
{
    return b ? fit::yes : fit::no;
}

fit text_or_null(const record_json &j)
{
    return yes_if(j.is_string() || j.is_null());
}

fit a0_limits_fit(const record_json &j)
{
    if (j.is_null())
        return fit::yes;
    if (!j.is_object() || !j.contains(key::low) || !j.contains(key::high))
        return fit::no;
    const fit low = integer_in(j[key::low], summary::lowest_a0, summary::highest_a0);
    const fit high = integer_in(j[key::high], summary::lowest_a0, summary::highest_a0);
    if (low == fit::no || high == fit::no)
        return fit::no;
    return low == fit::yes && high == fit::yes ? fit::yes : fit::out_of_range;
}

fit checks_fit(const record_json &j)
{
    if (!j.is_array())
        return fit::no;
    for (const record_json &c : j) {
        if (!c.is_object())
            return fit::no;
        const auto name = c.find(key::check_name);
        const auto result = c.find(key::check_result);
        if (name == c.end() || !name->is_string() || result == c.end() ||
            (*result != record_format::check_result::pass &&
             *result != record_format::check_result::fail))
            return fit::no;
    }
    return fit::yes;
}

struct expected_member {
    const char *name;
    fit (*fits)(const record_json &);
    bool newer; // may be missing: added after the first records were written
};

const expected_member members[] = {
    {key::kesta, [](const record_json &j) { return yes_if(j.is_string()); }, false},
    {key::host, [](const record_json &j) { return yes_if(j.is_string()); }, false},
    {key::run, [](const record_json &j) { return yes_if(j.is_string()); }, false},
    {key::pass, [](const record_json &j) { return integer_in(j, 1, INT_MAX); }, false},
    {key::port, [](const record_json &j) { return yes_if(j.is_string()); }, false},
    {key::device, [](const record_json &j) { return yes_if(j.is_string()); }, false},
    {key::started, [](const record_json &j) { return yes_if(is_time(j)); }, false},
    {key::ended, [](const record_json &j) { return yes_if(is_time(j)); }, false},
    {key::opened, [](const record_json &j) { return yes_if(j.is_boolean()); }, false},
    {key::error, text_or_null, false},
    {key::module_id, [](const record_json &j) { return integer_in(j, INT_MIN, INT_MAX); }, false},
    {key::software_version, [](const record_json &j) { return integer_in(j, INT_MIN, INT_MAX); },
     false},
    {key::directions, [](const record_json &j) { return yes_if(j.is_object()); }, false},
    {key::patterns, [](const record_json &j) { return yes_if(j.is_array()); }, false},
    {key::analogue,
     [](const record_json &j) {
         if (!j.is_object() || !j.contains(key::a0))
             return fit::no;
         // A reading out of a module's reach is not a record's, as before.
         return integer_in(j[key::a0], summary::lowest_a0, summary::highest_a0) == fit::yes
                    ? fit::yes
                    : fit::no;
     },
     false},
    {key::led, [](const record_json &j) { return yes_if(j.is_object()); }, false},
    {key::answer, text_or_null, false},
    {key::failures,
     [](const record_json &j) {
         return yes_if(j.is_array() && std::all_of(j.begin(), j.end(), [](const record_json &f) {
                           return f.is_string();
                       }));
     },
     false},
    {key::verdict,
     [](const record_json &j) {
         return yes_if(j == verdict::pass || j == verdict::fail || j == verdict::not_opened ||
                       j == verdict::interrupted);
     },
     false},
    {key::serial, text_or_null, true},
    {key::operator_name, text_or_null, true},
    {key::station, text_or_null, true},
    {key::a0_limits, a0_limits_fit, true},
    {key::duration_ms, [](const record_json &j) { return integer_in(j, 0, LLONG_MAX); }, true},
    {key::checks, checks_fit, true},
};

// Why the parsed line is not a record, or nullptr when it is one.
const char *not_a_record(const record_json &r, std::string *why)
{
    if (!r.is_object())
        return "not a JSON object";
    const auto format = r.find(key::format);
    if (format == r.end() || !format->is_string() || *format != record_format::format_tag)
        return "not a kesta-pass/1 record";
    for (const expected_member &e : members) {
        const auto m = r.find(e.name);
        if (m == r.end()) {
            if (e.newer)
                continue;
            *why = std::string("no member \"") + e.name + "\"";
            return why->c_str();
        }
        const fit f = e.fits(*m);
        if (f == fit::out_of_range) {
            *why = std::string("member \"") + e.name + "\" is out of range";
            return why->c_str();
        }
        if (f == fit::no) {
            *why = std::string("member \"") + e.name + "\" is not what a record holds";
            return why->c_str();
        }
    }
    return nullptr;
}

// Why a line is not JSON: the parser's events followed again, for the one
// failure worth naming apart, a number too large for a double.
struct parse_failure : nlohmann::json_sax<record_json> {
    std::string last_key;
    bool overflow = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &k) override
    {
        last_key = k;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override
    {
        overflow = e.id == 406;
        return false;
    }
};

// The facts of a parsed record that not_a_record took, as views into it.
void facts_of(const record_json &r, summary::record_facts *f)
{
    const auto text = [&r](const char *name) {
        return std::string_view(r.find(name)->get_ref<const std::string &>());
    };
    const auto optional_text = [&r](const char *name, std::string_view *value) {
        const auto it = r.find(name);
        if (it == r.end() || !it->is_string())
            return false;
        *value = it->get_ref<const std::string &>();
        return true;
    };
    f->host = text(key::host);
    f->started = text(key::started);
    f->ended = text(key::ended);
    f->verdict = text(key::verdict);
    f->pass = r[key::pass].get<long long>();
    f->module_id = r[key::module_id].get<long long>();
    f->software_version = r[key::software_version].get<long long>();
    f->opened = r[key::opened].get<bool>();
    f->a0 = r[key::analogue][key::a0].get<long long>();
    f->has_station = optional_text(key::station, &f->station);
    f->has_serial = optional_text(key::serial, &f->serial);
    const auto limits = r.find(key::a0_limits);
    f->has_limits = limits != r.end() && limits->is_object();
    if (f->has_limits) {
        f->low = (*limits)[key::low].get<long long>();
        f->high = (*limits)[key::high].get<long long>();
    }
    const auto duration = r.find(key::duration_ms);
    f->has_duration = duration != r.end() && duration->is_number_integer();
    if (f->has_duration)
        f->duration_ms = duration->get<long long>();
    f->failures.clear();
    for (const record_json &text_of_failure : r[key::failures])
        f->failures.emplace_back(text_of_failure.get_ref<const std::string &>());
    const auto checks = r.find(key::checks);
    f->has_checks = checks != r.end() && checks->is_array();
    f->failed_checks.clear();
    if (f->has_checks)
        for (const record_json &c : *checks)
            if (c[key::check_result] == record_format::check_result::fail)
                f->failed_checks.emplace_back(c[key::check_name].get_ref<const std::string &>());
}

struct filters {
    const summary_options &o;

    static bool any_of(const std::vector<std::string> &wanted, bool has, std::string_view value)
    {
        if (wanted.empty())
            return true;
        return has && std::find(wanted.begin(), wanted.end(), value) != wanted.end();
    }

    bool let_through(const summary::record_facts &r) const
    {
        if (!o.since.empty() && r.started < o.since)
            return false;
        if (!o.until.empty() && r.started > o.until)
            return false;
        return any_of(o.stations, r.has_station, r.station) &&
               any_of(o.serials, r.has_serial, r.serial) && any_of(o.hosts, true, r.host);
    }
};

struct reader {
    const std::string &name;
    std::FILE *err;
    summary::tally &t;
    const filters &filter;
    long long line_number = 0;
    bool skipped = false;
    summary::record_facts facts; // kept from line to line for its vectors' room

    void skip(const std::string &reason)
    {
        std::fprintf(err, "%s:%lld: %s\n", name.c_str(), line_number, reason.c_str());
        skipped = true;
    }

    void take(const std::string &line)
    {
        // Most lines are records as kesta writes them: read those without a
        // document; any other line is parsed in full, which names its fault.
        if (scan_record(line, &facts)) {
            if (filter.let_through(facts))
                summary::count_record(t, facts);
            return;
        }
        const record_json r = record_json::parse(line, nullptr, false);
        if (r.is_discarded()) {
            if (line.empty()) {
                skip("empty line");
                return;
            }
            parse_failure why;
            record_json::sax_parse(line, &why);
            if (why.overflow)
                skip(why.last_key.empty() ? std::string("a number is out of range")
                                          : "member \"" + why.last_key + "\" is out of range");
            else
                skip("not valid JSON");
            return;
        }
        std::string why;
        if (const char *reason = not_a_record(r, &why)) {
            skip(reason);
            return;
        }
        facts_of(r, &facts);
        if (filter.let_through(facts))
            summary::count_record(t, facts);
    }
};

enum class read_end { done, failed, stopped };

read_end read_stream(std::FILE *in, const std::string &name, std::FILE *err, summary::tally &t,
                     const filters &filter, bool *skipped)
{
    reader rd{name, err, t, filter, 0, false, {}};
    std::string line;
    bool too_long = false;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (stop_requested())
            return read_end::stopped;
        std::size_t at = 0;
        while (at < n) {
            const char *start = buffer.data() + at;
            const void *lf = std::memchr(start, '\n', n - at);
            const std::size_t piece =
                lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - start) : n - at;
            if (!too_long && line.size() + piece <= longest_line)
                line.append(start, piece);
            else
                too_long = true;
            at += piece;
            if (lf == nullptr)
                break;
            ++at;
            ++rd.line_number;
            if (too_long)
                rd.skip("line too long to be a record");
            else
                rd.take(line);
            line.clear();
            too_long = false;
        }
        if (n < buffer.size())
            break;
    }
    *skipped = *skipped || rd.skipped;
    if (std::ferror(in)) {
        std::fprintf(err, "kesta: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
        return read_end::failed;
    }
    if (!line.empty() || too_long) {
        ++rd.line_number;
        rd.skip("last line has no line feed: its writer stopped mid-line");
        *skipped = true;
    }
    return read_end::done;
}

void put(std::FILE *out, const std::string &s)
{
    std::fwrite(s.data(), 1, s.size(), out);
}

int write_report(const std::string &path, const summary::json &figures, const summary::tally &t,
                 std::FILE *err)
{
    std::FILE *page = std::fopen(path.c_str(), "wb");
    if (page == nullptr) {
        std::fprintf(err, "kesta: cannot write report %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    summary::print_report(figures, summary::text_summary(figures), t, page);
    const bool failed = std::ferror(page) != 0;
    const int saved = errno;
    if (std::fclose(page) != 0 || failed) {
        std::fprintf(err, "kesta: cannot write report %s: %s\n", path.c_str(),
                     std::strerror(failed ? saved : errno));
        return 1;
    }
    return 0;
}

} // namespace

int summarise(const summary_options &options, std::FILE *out, std::FILE *err)
{
    // Large (the A0 histogram), so not on the stack.
    auto t = std::make_unique<summary::tally>();
    const filters filter{options};
    bool unreadable = false;
    bool skipped = false;
    for (const std::string &name : options.files) {
        if (stop_requested())
            return stop_status();
        const bool is_stdin = name == "-";
        std::FILE *in = is_stdin ? stdin : std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            // A FIFO's open waits for a writer; a stop ends that wait too.
            if (stop_requested())
                return stop_status();
            std::fprintf(err, "kesta: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
            unreadable = true;
            continue;
        }
        const read_end end = read_stream(in, is_stdin ? std::string("(standard input)") : name, err,
                                         *t, filter, &skipped);
        if (!is_stdin)
            std::fclose(in);
        if (end == read_end::stopped)
            return stop_status();
        if (end == read_end::failed)
            unreadable = true;
    }
    const summary::json figures = summary::summary_json(*t);
    switch (options.format) {
    case summary_format::text:
        put(out, summary::text_summary(figures));
        break;
    case summary_format::json:
        put(out, summary::json_summary(figures));
        break;
    case summary_format::csv:
        put(out, summary::csv_summary(figures));
        break;
    }
    std::fflush(out);
    if (!options.report.empty() && write_report(options.report, figures, *t, err) != 0)
        unreadable = true;
    if (unreadable)
        return 1;
    return skipped ? 2 : 0;
}

int summarise(const std::vector<std::string> &files, std::FILE *out, std::FILE *err)
{
    summary_options options;
    options.files = files;
    return summarise(options, out, err);
}
