/*
 * Reads a record line into record_facts, trying scan_record first and parsing the whole line only
 * when that does not take it. read_record is strict: not_a_record holds each listed member to its
 * shape, after which facts_of can read without testing again. read_record_row is loose:
 * loose_reading tests just the members it takes and fills the facts as it goes. Text in the facts
 * is held as views into the parsed document, so read->parsed must keep that document alive for as
 * long as they are used. Both return 0 for a line they took, or a negative number with the reason
 * in why.
 */
#include "record_read.h"

#include "record_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

// The full check of a line that the scanner did not take: parsed whole, each
// member checked against what a record holds, so the reason can be named.

namespace {

using record_json = nlohmann::json;
namespace key = record_format::key;
using record_format::record_shape;

bool is_time(const record_json &j)
{
    // The kind is tested first because get_ref throws on a value that is not a string.
    return j.is_string() && is_record_time(j.get_ref<const std::string &>());
}

// How a member fits what a record holds.
enum class fit { yes, no, out_of_range };

// An integer from low to high. A number too large for 64 bits reads as
// unsigned or, past that, as a whole float: out of range, not a wrong kind.
fit integer_in(const record_json &j, long long low, long long high)
{
    // Tested before is_number_integer, which is true for unsigned values too: read as a long long,
    // 18446744073709551615 would turn into -1 and could pass as in range.
    if (j.is_number_unsigned()) {
        const unsigned long long v = j.get<unsigned long long>();
        // high is compared as unsigned, so it must not be negative; the callers pass 9999, INT_MAX
        // or LLONG_MAX. Only a v that is no more than high is cast, so the cast keeps its value
        // and low may be negative.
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
        // 1.5 is the wrong kind and gives no. A whole number of 30 digits comes here as a float
        // without a fraction and gives out_of_range.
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
    // Both names are looked for first, since reading a missing one with [] from a const object is
    // undefined.
    if (!j.is_object() || !j.contains(key::low) || !j.contains(key::high))
        return fit::no;
    const fit low = integer_in(j[key::low], record_format::lowest_a0, record_format::highest_a0);
    const fit high = integer_in(j[key::high], record_format::lowest_a0, record_format::highest_a0);
    // A wrong kind outweighs a value out of range: low 1.5 with high 10000 gives no, while low 0
    // with high 10000 gives out_of_range.
    if (low == fit::no || high == fit::no)
        return fit::no;
    return low == fit::yes && high == fit::yes ? fit::yes : fit::out_of_range;
}

fit checks_fit(const record_json &j)
{
    if (!j.is_array())
        return fit::no;
    // An empty array fits. expected and got are not looked at, as facts_of does not read them.
    for (const record_json &c : j) {
        if (!c.is_object())
            return fit::no;
        const auto name = c.find(key::check_name);
        const auto result = c.find(key::check_result);
        // Comparing with the two words also settles the kind of result: a number or null equals
        // neither, so it is refused without a test of its own.
        if (name == c.end() || !name->is_string() || result == c.end() ||
            (*result != record_format::check_result::pass &&
             *result != record_format::check_result::fail))
            return fit::no;
        // Its time, in records that carry one.
        const auto ms = c.find(key::check_ms);
        // A time out of range gives no as well, so a negative ms is reported as a wrong checks
        // member, not as one out of range.
        if (ms != c.end() && integer_in(*ms, 0, LLONG_MAX) != fit::yes)
            return fit::no;
    }
    return fit::yes;
}

fit analogue_fit(const record_json &j)
{
    if (!j.is_object() || !j.contains(key::a0))
        return fit::no;
    // A reading out of a module's reach is not a record's, as before.
    return integer_in(j[key::a0], record_format::lowest_a0, record_format::highest_a0) == fit::yes
               ? fit::yes
               : fit::no;
}

// How a member's value fits its shape.
fit shape_fits(record_shape shape, const record_json &j)
{
    // The kind is tested in each case before a value is taken out, so any JSON value can be passed
    // in.
    switch (shape) {
    case record_shape::tag:
        return yes_if(j == record_format::format_tag);
    case record_shape::text:
        return yes_if(j.is_string());
    case record_shape::time:
        return yes_if(is_time(j));
    case record_shape::count:
        return integer_in(j, 1, INT_MAX);
    case record_shape::int32:
        return integer_in(j, INT_MIN, INT_MAX);
    case record_shape::whole:
        return integer_in(j, 0, LLONG_MAX);
    case record_shape::boolean:
        return yes_if(j.is_boolean());
    case record_shape::text_or_null:
        return text_or_null(j);
    case record_shape::count_or_null:
        return j.is_null() ? fit::yes : integer_in(j, 1, INT_MAX);
    case record_shape::object:
        return yes_if(j.is_object());
    case record_shape::array:
        return yes_if(j.is_array());
    case record_shape::texts:
        // An empty array fits, which is what a pass without failures writes.
        return yes_if(j.is_array() && std::all_of(j.begin(), j.end(), [](const record_json &f) {
                          return f.is_string();
                      }));
    case record_shape::verdict:
        return yes_if(j.is_string() && verdict_of_word(j.get_ref<const std::string &>(), nullptr));
    case record_shape::analogue:
        return analogue_fit(j);
    case record_shape::limits:
        return a0_limits_fit(j);
    case record_shape::checks:
        return checks_fit(j);
    }
    return fit::no;
}

// Why the parsed line is not a record, or nullptr when it is one.
const char *not_a_record(const record_json &r, std::string *why)
{
    if (!r.is_object())
        return "not a JSON object";
    const auto format = r.find(key::format);
    // Tested ahead of the loop so that an object of some other format is named as such: {} gives
    // this reason, not a missing member.
    if (format == r.end() || !format->is_string() || *format != record_format::format_tag)
        return "not a kesta-pass/1 record";
    // Only listed members are looked up, so an unknown one is passed over. The first fault in the
    // list's order is the one named.
    for (const record_format::member_name &e : record_format::members) {
        const auto m = r.find(e.name);
        if (m == r.end()) {
            if (e.newer)
                continue;
            *why = std::string("no member \"") + e.name + "\"";
            // The pointer returned is into *why, so it holds only while the caller keeps that
            // string unchanged.
            return why->c_str();
        }
        const fit f = shape_fits(e.shape, *m);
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

    // Returning true tells the parser to go on. The values themselves are dropped, as only the
    // last key and the kind of error matter.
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
        // Keys at every depth come here, so the inner one is named: in {"analogue": {"A0": 1e999}}
        // that is A0. A number in an array goes by the last key before it.
        last_key = k;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override
    {
        // 406 is the library's id for a number too large for a double, such as 1e999. Returning
        // false ends the parse.
        overflow = e.id == 406;
        return false;
    }
};

// The facts of a parsed record that not_a_record took, as views into it.
void facts_of(const record_json &r, record_facts *f)
{
    // No test for a missing member or a wrong kind: not_a_record has already found each of the
    // names passed here, with a string as its value.
    const auto text = [&r](const char *name) {
        return std::string_view(r.find(name)->get_ref<const std::string &>());
    };
    // A missing member and a null one both give false and leave the view as it was, so the caller
    // must empty it.
    const auto optional_text = [&r](const char *name, std::string_view *value) {
        const auto it = r.find(name);
        if (it == r.end() || !it->is_string())
            return false;
        *value = it->get_ref<const std::string &>();
        return true;
    };
    // Every view set, a member the line lacks too: one the line had before
    // (the reader keeps its facts from line to line) may point into what
    // keep_texts is about to replace.
    f->host = text(key::host);
    f->run = text(key::run);
    f->port = text(key::port);
    f->has_id = optional_text(key::id, &f->id);
    if (!f->has_id)
        f->id = {};
    // Emptied and not filled again: this reading gives the checks by name, in failed_checks and
    // passed_checks, and those of an earlier line must not stay.
    f->whole_checks.clear();
    f->started = text(key::started);
    f->ended = text(key::ended);
    f->verdict = text(key::verdict);
    // The result needs no test, since shape_fits accepted the same word.
    verdict_of_word(f->verdict, &f->kind);
    // Reading with [] from a const object needs the member to be there. That holds for the names
    // read so below, which belong to every record.
    f->pass = r[key::pass].get<long long>();
    f->module_id = r[key::module_id].get<long long>();
    f->software_version = r[key::software_version].get<long long>();
    f->opened = r[key::opened].get<bool>();
    f->a0 = r[key::analogue][key::a0].get<long long>();
    f->has_station = optional_text(key::station, &f->station);
    if (!f->has_station)
        f->station = {};
    f->has_serial = optional_text(key::serial, &f->serial);
    if (!f->has_serial)
        f->serial = {};
    f->has_operator = optional_text(key::operator_name, &f->operator_name);
    if (!f->has_operator)
        f->operator_name = {};
    f->has_batch = optional_text(key::batch, &f->batch);
    if (!f->has_batch)
        f->batch = {};
    const auto socket = r.find(key::socket);
    f->has_socket = socket != r.end() && socket->is_number_integer();
    // A socket is counted from 1, so 0 can stand for a null or missing one.
    f->socket = f->has_socket ? socket->get<long long>() : 0;
    const auto limits = r.find(key::a0_limits);
    f->has_limits = limits != r.end() && limits->is_object();
    // low and high are not touched when there are no limits, so has_limits must be looked at
    // before them. The same goes for has_duration and duration_ms.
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
    f->passed_checks.clear();
    if (f->has_checks)
        for (const record_json &c : *checks) {
            // Splits the names by result, each list in the order the checks were made. checks_fit
            // has made sure that every check has its name and one of the two words.
            if (c[key::check_result] == record_format::check_result::fail)
                f->failed_checks.emplace_back(c[key::check_name].get_ref<const std::string &>());
            else if (c[key::check_result] == record_format::check_result::pass)
                f->passed_checks.emplace_back(c[key::check_name].get_ref<const std::string &>());
        }
}

// The database's reading of a parsed line: the members a row holds there
// and of their JSON type, whatever the rest holds.
struct loose_reading {
    // Both are references, so a reading must not outlive the document or the facts. Its const
    // methods still write to the facts through f.
    const record_json &r;
    record_facts &f;

    bool text(const char *name, std::string_view *out) const
    {
        const auto it = r.find(name);
        if (it == r.end() || !it->is_string())
            return false;
        *out = it->get_ref<const std::string &>();
        return true;
    }

    static bool integer(const record_json &j, const char *name, long long *out)
    {
        const auto it = j.find(name);
        // Signed and unsigned integers both pass; a float such as 3.0 does not. Unlike integer_in,
        // this sets no range.
        if (it == j.end() || !it->is_number_integer())
            return false;
        *out = it->get<long long>();
        return true;
    }

    // A member that may be missing (an older record) or null.
    bool optional_text(const char *name, bool *has, std::string_view *out) const
    {
        const auto it = r.find(name);
        *has = it != r.end() && !it->is_null();
        // True means no fault, not that there is a value: null or missing gives has false and
        // true, a string gives has true and true, and the number 5 gives has true and false.
        return !*has || text(name, out);
    }

    // Takes the object to look in, since it serves both the record and each of its checks.
    static bool optional_integer(const record_json &j, const char *name, bool *has, long long *out)
    {
        const auto it = j.find(name);
        *has = it != j.end() && !it->is_null();
        return !*has || integer(j, name, out);
    }

    const char *fault() const
    {
        // Each test also fills its fact, and the first that fails ends the reading, so the facts
        // are only partly filled when a reason is returned.
        if (!text(key::run, &f.run) || !integer(r, key::pass, &f.pass) ||
            !text(key::host, &f.host) || !text(key::port, &f.port) ||
            !text(key::started, &f.started) || !text(key::ended, &f.ended) ||
            !text(key::verdict, &f.verdict) || !integer(r, key::module_id, &f.module_id) ||
            !integer(r, key::software_version, &f.software_version))
            return "a member is missing or of the wrong type";
        if (!optional_integer(r, key::socket, &f.has_socket, &f.socket) ||
            !optional_text(key::batch, &f.has_batch, &f.batch) ||
            !optional_text(key::station, &f.has_station, &f.station) ||
            !optional_text(key::operator_name, &f.has_operator, &f.operator_name) ||
            !optional_text(key::serial, &f.has_serial, &f.serial) ||
            !optional_integer(r, key::duration_ms, &f.has_duration, &f.duration_ms))
            return "a member is of the wrong type";
        const auto analogue = r.find(key::analogue);
        // The reading must be an integer but is not held to lowest_a0 and highest_a0, as the
        // strict check does.
        if (analogue == r.end() || !analogue->is_object() || !integer(*analogue, key::a0, &f.a0))
            return "no analogue A0";
        const auto limits = r.find(key::a0_limits);
        // Null, missing or anything but an object counts as no limits. Only an object lacking an
        // integer low or high is a fault.
        f.has_limits = limits != r.end() && limits->is_object();
        if (f.has_limits &&
            (!integer(*limits, key::low, &f.low) || !integer(*limits, key::high, &f.high)))
            return "a0_limits without its low and high";
        const auto checks = r.find(key::checks);
        f.has_checks = checks != r.end() && checks->is_array();
        if (f.has_checks)
            for (const record_json &c : *checks) {
                check_read check;
                if (!c.is_object() || !c.contains(key::check_name) ||
                    !c[key::check_name].is_string() || !c.contains(key::check_result) ||
                    !c[key::check_result].is_string())
                    return "a check without its name or result";
                // The result is kept as the line spells it; only its being a string was tested,
                // not that it is pass or fail.
                check.name = c[key::check_name].get_ref<const std::string &>();
                check.result = c[key::check_result].get_ref<const std::string &>();
                const auto expected = c.find(key::check_expected);
                const auto got = c.find(key::check_got);
                // dump gives back JSON text, the form check_facts holds: the number 170 becomes
                // 170 and the string ack keeps its quotes. A missing value reads the same as a
                // null one.
                check.expected = expected == c.end() ? "null" : expected->dump();
                check.got = got == c.end() ? "null" : got->dump();
                if (!optional_integer(c, key::check_ms, &check.has_ms, &check.ms))
                    return "a check's ms is not a number";
                // Only adds to the list, so read_record_row has to empty it before it calls fault.
                f.whole_checks.push_back(std::move(check));
            }
        return nullptr;
    }
};

} // namespace

// Returns -1 when the line is not a JSON object and -2 when it is one but a member is at fault.
// After -2 the id can still be used, if the line has one.
int read_record_row(const std::string &line, record_read *read, std::string *why)
{
    // Lets go of the earlier line's document, so views left in the facts from it must not be read
    // until they are set again.
    read->parsed.reset();
    if (scan_record(line, &read->facts, true))
        return 0;
    auto r = std::make_shared<record_json>(record_json::parse(line, nullptr, false));
    if (r->is_discarded() || !r->is_object()) {
        *why = "not a JSON object";
        return -1;
    }
    record_facts &f = read->facts;
    // Read ahead of the other members, and a missing or wrong id is no fault: has_id just becomes
    // false.
    f.has_id = loose_reading{*r, f}.text(key::id, &f.id);
    f.whole_checks.clear();
    // Stored before fault runs, so that the id's view still has its document when -2 is returned.
    read->parsed = r;
    if (const char *fault = loose_reading{*r, f}.fault()) {
        *why = fault;
        return -2;
    }
    return 0;
}

int read_record(std::string_view line, record_read *read, std::string *why)
{
    // Most lines are records as kesta writes them: read those without a
    // document; any other line is parsed in full, which names its fault.
    read->parsed.reset();
    if (scan_record(line, &read->facts))
        return 0;
    auto r = std::make_shared<record_json>(record_json::parse(line, nullptr, false));
    if (r->is_discarded()) {
        // An empty line does not parse either, but gets a reason of its own.
        if (line.empty()) {
            *why = "empty line";
            return -1;
        }
        parse_failure failure;
        // The first parse told only that it failed, so the line is gone through again for the
        // cause. Lines that parse do not pay for this.
        record_json::sax_parse(line, &failure);
        // No key was seen when the number stands outside any object, as in a line holding just
        // 1e999.
        if (failure.overflow)
            *why = failure.last_key.empty() ? std::string("a number is out of range")
                                            : "member \"" + failure.last_key + "\" is out of range";
        else
            *why = "not valid JSON";
        return -1;
    }
    // reason may point into kept, so kept has to last until the text is copied into *why.
    std::string kept;
    if (const char *reason = not_a_record(*r, &kept)) {
        *why = reason;
        return -1;
    }
    // The facts are taken before r is moved from. Moving the shared pointer leaves the document
    // where it is, so the views into it still hold.
    facts_of(*r, &read->facts);
    read->parsed = std::move(r);
    return 0;
}
