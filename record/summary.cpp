/*
 * Adds up logs of JSON records, one to a line, into a single tally and prints it as a report.
 * summarise feeds each file to read_stream, which cuts the bytes into lines for a reader; the
 * reader parses a line, has not_a_record check it, and passes it to count only when it fits. That
 * order matters, because count reads members without looking whether they are there or of the
 * right type. One tally serves all files of a call, while line numbers start again with each file.
 */
#include "summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

using json = nlohmann::json;

// A record is well under a few kilobytes; a "line" far longer is not one,
// and is skipped without being held.
constexpr std::size_t longest_line = 1 << 20;

// An analogue reading is at most four characters read by atoi.
constexpr int lowest_a0 = -999;
constexpr int highest_a0 = 9999;

struct tally {
    long long records = 0;
    long long pass = 0;
    long long fail = 0;
    long long not_opened = 0;
    long long interrupted = 0;
    long long runs = 0;
    std::string first_started;
    std::string last_ended;
    std::map<std::pair<long long, long long>, std::pair<long long, long long>> modules;
    std::unordered_map<std::string, long long> failures;
    // One counter for each reading from -999 to 9999, 10999 in all, at index reading minus
    // lowest_a0: -999 goes to 0, and 0 goes to 999. The range check in not_a_record keeps that
    // index inside the array.
    std::array<long long, highest_a0 - lowest_a0 + 1> a0{};
    long long a0_count = 0;
};

bool is_time(const json &j)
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

const json *member(const json &record, const char *name)
{
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
}

// Why the parsed line is not a record, or nullptr when it is one.
const char *not_a_record(const json &r, std::string *why)
{
    if (!r.is_object())
        return "not a JSON object";
    const json *format = member(r, "format");
    if (format == nullptr || !format->is_string() || *format != "kesta-pass/1")
        return "not a kesta-pass/1 record";
    struct expected {
        const char *name;
        bool (*fits)(const json &);
    };
    // Checked in this order, so the first member that is missing or unfit is the one reported.
    // Members not listed here are ignored.
    static const expected members[] = {
        {"kesta", [](const json &j) { return j.is_string(); }},
        {"host", [](const json &j) { return j.is_string(); }},
        {"run", [](const json &j) { return j.is_string(); }},
        {"pass", [](const json &j) { return j.is_number_integer() && j.get<long long>() >= 1; }},
        {"port", [](const json &j) { return j.is_string(); }},
        {"device", [](const json &j) { return j.is_string(); }},
        {"started", is_time},
        {"ended", is_time},
        {"opened", [](const json &j) { return j.is_boolean(); }},
        {"error", [](const json &j) { return j.is_string() || j.is_null(); }},
        {"module_id", [](const json &j) { return j.is_number_integer(); }},
        {"software_version", [](const json &j) { return j.is_number_integer(); }},
        {"directions", [](const json &j) { return j.is_object(); }},
        {"patterns", [](const json &j) { return j.is_array(); }},
        {"analogue",
         [](const json &j) {
             if (!j.is_object() || !j.contains("A0") || !j["A0"].is_number_integer())
                 return false;
             const long long a0 = j["A0"].get<long long>();
             return a0 >= lowest_a0 && a0 <= highest_a0;
         }},
        {"led", [](const json &j) { return j.is_object(); }},
        {"answer", [](const json &j) { return j.is_string() || j.is_null(); }},
        {"failures",
         [](const json &j) {
             return j.is_array() &&
                    std::all_of(j.begin(), j.end(), [](const json &f) { return f.is_string(); });
         }},
        {"verdict",
         [](const json &j) {
             return j == "pass" || j == "fail" || j == "not opened" || j == "interrupted";
         }},
    };
    for (const expected &e : members) {
        const json *m = member(r, e.name);
        if (m == nullptr) {
            *why = std::string("no member \"") + e.name + "\"";
            // The text belongs to the caller's string, so the returned pointer is good only while
            // that string lives unchanged.
            return why->c_str();
        }
        if (!e.fits(*m)) {
            *why = std::string("member \"") + e.name + "\" is not what a record holds";
            return why->c_str();
        }
    }
    return nullptr;
}

void count(tally &t, const json &r)
{
    ++t.records;
    const std::string &verdict = r["verdict"].get_ref<const std::string &>();
    if (verdict == "pass")
        ++t.pass;
    else if (verdict == "fail")
        ++t.fail;
    else if (verdict == "not opened")
        ++t.not_opened;
    else
        ++t.interrupted;
    // A log that begins at pass 5 of a run adds to records but not to runs.
    if (r["pass"].get<long long>() == 1)
        ++t.runs;

    const std::string &started = r["started"].get_ref<const std::string &>();
    const std::string &ended = r["ended"].get_ref<const std::string &>();
    if (t.first_started.empty() || started < t.first_started)
        t.first_started = started;
    if (t.last_ended.empty() || ended > t.last_ended)
        t.last_ended = ended;

    // The other two verdicts leave this table alone, so a module met only in interrupted passes is
    // not listed.
    if (verdict == "pass" || verdict == "fail") {
        auto &m = t.modules[{r["module_id"].get<long long>(),
                             r["software_version"].get<long long>()}];
        ++(verdict == "pass" ? m.first : m.second);
    }
    for (const json &f : r["failures"])
        ++t.failures[f.get<std::string>()];

    const long long a0 = r["analogue"]["A0"].get<long long>();
    // -1 is not counted as a reading although it lies in the accepted range, and neither is the A0
    // of a pass that was not opened.
    if (r["opened"].get<bool>() && a0 != -1) {
        ++t.a0[static_cast<std::size_t>(a0 - lowest_a0)];
        ++t.a0_count;
    }
}

// The value at 0-based rank in the histogram's order.
int a0_at(const tally &t, long long rank)
{
    // Walks up the counters, taking each off rank until what remains falls inside one. With
    // readings 5, 5 and 8, rank 2 loses 2 at value 5 and, now 0, is below the 1 at value 8, so 8
    // is returned. rank must be under a0_count for the loop to find a value.
    for (std::size_t i = 0; i < t.a0.size(); ++i) {
        if (rank < t.a0[i])
            return static_cast<int>(i) + lowest_a0;
        rank -= t.a0[i];
    }
    return highest_a0;
}

void print(const tally &t, std::FILE *out)
{
    std::fprintf(out, "Passes: %lld in %lld run%s", t.records, t.runs, t.runs == 1 ? "" : "s");
    if (t.records > 0)
        std::fprintf(out, ", from %s to %s", t.first_started.c_str(), t.last_ended.c_str());
    std::fprintf(out, "\n  pass: %lld\n  fail: %lld\n  not opened: %lld\n  interrupted: %lld\n",
                 t.pass, t.fail, t.not_opened, t.interrupted);

    std::fputs(t.modules.empty() ? "Modules: none\n" : "Modules:\n", out);
    for (const auto &[module, counts] : t.modules)
        std::fprintf(out, "  ID %lld, software version %lld: %lld pass, %lld fail\n",
                     module.first, module.second, counts.first, counts.second);

    // Copied out of the unordered map to be sorted; equal counts fall back to the text, so the
    // order does not depend on hashing.
    std::vector<std::pair<std::string, long long>> failures(t.failures.begin(), t.failures.end());
    std::sort(failures.begin(), failures.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::fputs(failures.empty() ? "Failures: none\n" : "Failures:\n", out);
    // After sorting, the first entry has the largest count, so its digits set the column: with
    // counts 120 and 7 the width is 3 and the 7 is padded to line up. front() is not touched on an
    // empty list.
    const int width =
        failures.empty() ? 1 : static_cast<int>(std::to_string(failures.front().second).size());
    for (const auto &[text, n] : failures)
        std::fprintf(out, "  %*lld  %s\n", width, n, text.c_str());

    if (t.a0_count == 0) {
        std::fputs("Analogue A0: no readings\n", out);
        return;
    }
    const int low = a0_at(t, 0);
    const int high = a0_at(t, t.a0_count - 1);
    // The two middle ranks: with 5 readings both are 2, with 4 they are 1 and 2. The median is the
    // mean of the pair, so 3 and 4 print as 3.5.
    const int mid_low = a0_at(t, (t.a0_count - 1) / 2);
    const int mid_high = a0_at(t, t.a0_count / 2);
    std::fprintf(out, "Analogue A0 over %lld pass%s: lowest %d, median ", t.a0_count,
                 t.a0_count == 1 ? "" : "es", low);
    if ((mid_low + mid_high) % 2 == 0)
        std::fprintf(out, "%d", (mid_low + mid_high) / 2);
    else
        std::fprintf(out, "%.1f", (mid_low + mid_high) / 2.0);
    std::fprintf(out, ", highest %d\n", high);
}

// Handles the finished lines of one stream. It holds references, so the name and the tally must
// outlive it, and line_number has to be raised before take or skip is called, since skip prints
// it.
struct reader {
    const std::string &name;
    std::FILE *err;
    tally &t;
    long long line_number = 0;
    bool skipped = false;

    void skip(const char *reason)
    {
        std::fprintf(err, "%s:%lld: %s\n", name.c_str(), line_number, reason);
        skipped = true;
    }

    void take(const std::string &line)
    {
        // The false turns exceptions off: bad text comes back as a discarded value, so one broken
        // line does not end the reading.
        const json r = json::parse(line, nullptr, false);
        if (r.is_discarded()) {
            skip(line.empty() ? "empty line" : "not valid JSON");
            return;
        }
        // Declared outside the if because reason may point into it.
        std::string why;
        if (const char *reason = not_a_record(r, &why)) {
            skip(reason);
            return;
        }
        count(t, r);
    }
};

// 0 read to its end, -1 a read error; *skipped set when lines were left out.
int read_stream(std::FILE *in, const std::string &name, std::FILE *err, tally &t, bool *skipped)
{
    reader rd{name, err, t};
    std::string line;
    bool too_long = false;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        // fread gives less than asked only at the end or on an error, so a short count ends the
        // loop and ferror then tells which it was.
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        std::size_t at = 0;
        while (at < n) {
            const char *start = buffer.data() + at;
            const void *lf = std::memchr(start, '\n', n - at);
            // A line may span buffers: after "ab\ncd" the "cd" stays in line, and a following
            // "e\n" completes it as "cde".
            const std::size_t piece =
                lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - start) : n - at;
            // Once too_long is set, the rest is dropped up to the line feed, so line never grows
            // past longest_line.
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
    if (std::ferror(in)) {
        std::fprintf(err, "kesta: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
        *skipped = *skipped || rd.skipped;
        return -1;
    }
    // Left out even when the text happens to be complete JSON.
    if (!line.empty() || too_long) {
        ++rd.line_number;
        rd.skip("last line has no line feed: its writer stopped mid-line");
    }
    *skipped = *skipped || rd.skipped;
    return 0;
}

} // namespace

// A file that cannot be opened or read does not stop the others: the report is still printed from
// what was counted, and the return value tells the caller that input is missing from it.
int summarise(const std::vector<std::string> &files, std::FILE *out, std::FILE *err)
{
    tally t;
    bool unreadable = false;
    bool skipped = false;
    for (const std::string &name : files) {
        const bool is_stdin = name == "-";
        std::FILE *in = is_stdin ? stdin : std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(err, "kesta: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
            unreadable = true;
            continue;
        }
        if (read_stream(in, is_stdin ? std::string("(standard input)") : name, err, t,
                        &skipped) != 0)
            unreadable = true;
        if (!is_stdin)
            std::fclose(in);
    }
    print(t, out);
    std::fflush(out);
    if (unreadable)
        return 1;
    return skipped ? 2 : 0;
}
