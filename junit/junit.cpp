#include "junit.h"

#include "replace_file.h"
#include "utf8.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using xml_document = rapidxml::xml_document<>;
using xml_node = rapidxml::xml_node<>;

// Equals no index in a pass's checks, so the loop in write_pass stops its failure cursor here and
// leaves the entry for the extra case.
constexpr std::uint32_t no_check = UINT32_MAX; // a failure of the pass itself
// 262144 bytes. The size is looked at after each printed element, so the buffer can pass it by
// about one element.
constexpr std::size_t flush_size = 1 << 18;

using junit_kept::extra;
using kept_pass = junit_kept::pass;

// Narrower than XML 1.0, which allows 0x7f to 0x9f: those control characters are refused here too.
bool xml_char(std::uint32_t c)
{
    if (c == '\t' || c == '\n' || c == '\r')
        return true;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return false;
    return c != 0xfffe && c != 0xffff;
}

// Pads the milliseconds to three digits: 1005 gives "1", then "00" and "5", so "1.005". ms must
// not be negative, since a minus sign would upset the padding.
std::string seconds_text(long long ms)
{
    std::string frac = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

// The number is the name's place in names, so it holds only while names is never reordered or cut.
std::uint16_t name_number(junit_file &kept, const std::string &name)
{
    const auto found = kept.name_index.find(name);
    if (found != kept.name_index.end())
        return found->second;
    const auto number = static_cast<std::uint16_t>(kept.names.size());
    kept.names.push_back(name);
    kept.name_index.emplace(name, number);
    return number;
}

// The pass's check names as one index: nearly every pass makes the same
// checks, so the list is kept once. A name made twice in one pass gets
// " #2" and on, keeping every case's classname and name apart.
std::uint32_t names_of(junit_file &kept, const pass_facts &pass)
{
    std::vector<std::uint16_t> list;
    list.reserve(pass.checks.size());
    std::map<std::string, int> seen;
    for (const check_facts &check : pass.checks) {
        // Repeats are counted on the cleaned name, so two raw names that xml_safe makes equal are
        // told apart as well.
        const std::string safe = xml_safe(check.name);
        const int times = ++seen[safe];
        list.push_back(name_number(kept, times == 1 ? safe : safe + " #" + std::to_string(times)));
    }
    const auto found = kept.list_index.find(list);
    if (found != kept.list_index.end())
        return found->second;
    // Taken before the push, while the size is still the new list's index. The list is then copied
    // into name_lists and moved into the map as its key.
    const auto number = static_cast<std::uint32_t>(kept.name_lists.size());
    kept.name_lists.push_back(list);
    kept.list_index.emplace(std::move(list), number);
    return number;
}

// A serial number or a batch kept once for the passes in a row that share
// it: a unit's retries, a batch's sockets ending together.
std::uint32_t text_index(std::vector<std::string> &texts, const std::string &text)
{
    const std::string safe = xml_safe(text);
    // Only the last entry is compared, and back() needs the table to hold one before the first
    // pass. After one empty entry, the serials A, A, B, A get indexes 1, 1, 2, 3.
    if (texts.back() != safe)
        texts.push_back(safe);
    return static_cast<std::uint32_t>(texts.size() - 1);
}

std::string failures_text(const pass_facts &pass)
{
    std::string text;
    // Joins the failures one to a line; xml_char lets the line breaks through. No failures give an
    // empty text.
    for (const std::string &failure : pass.failures)
        text += (text.empty() ? "" : "\n") + failure;
    return xml_safe(text);
}

// Builds each element in a small document and prints it as it goes, so a
// write holds one test case at a time, whatever the run's length.
struct writer {
    replaced_file file;
    std::string out;
    std::unique_ptr<xml_document> doc = std::make_unique<xml_document>();
    bool broken = false;
    std::string why;           // why the file could not be written
    std::uint64_t flushed = 0; // bytes written to file so far
    junit_kept::tally counted; // the cases printed, as a suite counts them

    // The document's own copy of a text (rapidxml keeps pointers); none for
    // an empty one, which rapidxml would measure as a C string.
    const char *copy(std::string_view text)
    {
        return text.empty() ? nullptr : doc->allocate_string(text.data(), text.size());
    }
    xml_node *element(const char *name, std::string_view value = {})
    {
        return doc->allocate_node(rapidxml::node_element, name, copy(value), 0, value.size());
    }
    void attribute(xml_node *node, const char *name, std::string_view value)
    {
        node->append_attribute(doc->allocate_attribute(name, copy(value), 0, value.size()));
    }
    // Prints node into the output and starts a fresh document.
    void print(const xml_node &node)
    {
        rapidxml::print(std::back_inserter(out), node, rapidxml::print_no_indenting);
        out += '\n';
        doc->clear();
        flush(flush_size);
    }
    void flush(std::size_t at_least)
    {
        if (out.size() < at_least || broken)
            return;
        if (replace_write(&file, out.data(), out.size(), &why) != 0)
            broken = true;
        flushed += out.size();
        out.clear();
    }
};

// Gives, for example, "socket 2, pass 7: serial none, module ID 4, software version 12". The
// socket is left out when it is 0 or less, the batch when it is empty.
std::string pass_line(const junit_file &kept, const kept_pass &pass)
{
    const int socket = kept.suites[pass.suite].run.socket;
    const std::string &serial = kept.serials[pass.serial];
    const std::string &batch = kept.batches[pass.batch];
    return (socket > 0 ? "socket " + std::to_string(socket) + ", " : std::string()) + "pass " +
           std::to_string(pass.number) + ": serial " +
           (serial.empty() ? std::string("none") : serial) + ", module ID " +
           std::to_string(pass.module_id) + ", software version " +
           std::to_string(pass.software_version) +
           (batch.empty() ? std::string() : ", batch " + batch);
}

std::string class_name(const junit_file &kept, const kept_pass &pass)
{
    const int socket = kept.suites[pass.suite].run.socket;
    std::string name =
        socket > 0 ? "kesta.socket" + std::to_string(socket) + ".pass" : "kesta.pass";
    name += std::to_string(pass.number);
    std::string serial = kept.serials[pass.serial];
    if (serial.empty())
        return name;
    // Dots separate the levels of a classname, so a serial's own dots would add levels. Serial
    // "12.5" in pass 3 on socket 2 gives "kesta.socket2.pass3.12_5".
    for (char &c : serial) {
        if (c == '.')
            c = '_';
    }
    return name + "." + serial;
}

void write_case(writer *w, const std::string &classname, std::string_view name, long long ms,
                const char *trouble, std::string_view message, std::string_view body,
                const std::string &out_text)
{
    ++w->counted.tests;
    if (trouble)
        ++(std::string_view(trouble) == "error" ? w->counted.errors : w->counted.failed);
    xml_node *testcase = w->element("testcase");
    w->attribute(testcase, "classname", classname);
    w->attribute(testcase, "name", name);
    w->attribute(testcase, "time", seconds_text(ms));
    if (trouble) {
        xml_node *problem = w->element(trouble, body);
        w->attribute(problem, "message", message);
        testcase->append_node(problem);
    }
    testcase->append_node(w->element("system-out", out_text));
    w->print(*testcase);
}

void write_pass(writer *w, const junit_file &kept, std::size_t at)
{
    const kept_pass &pass = kept.passes[at];
    // A pass does not store where its failures end: that is where the next pass's begin, or the
    // end of the table for the last pass.
    const std::size_t end_failure =
        at + 1 < kept.passes.size() ? kept.passes[at + 1].first_failure : kept.failures.size();
    const std::string classname = class_name(kept, pass);
    const std::string out_text = pass_line(kept, pass);
    // One cursor is enough because junit_add_pass stores failures in check order. With failures at
    // checks 1 and 3 it moves on at i = 1 and i = 3, and then stands on the pass's extra text, if
    // there is one.
    std::size_t next_failure = pass.first_failure;
    const bool gone = pass.more == extra::line_gone;
    // A line gone fails the checks after it: the station's error, not the unit's failure.
    const char *trouble = gone ? "error" : "failure";
    // For a line gone, the pass's last entry is always the reason, stored after its failed checks,
    // so end_failure - 1 is within the pass.
    const std::string gone_text = gone ? kept.failures[end_failure - 1].message : std::string();
    const std::vector<std::uint16_t> &list = kept.name_lists[pass.names];
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string &name = kept.names[list[i]];
        const long long ms = kept.check_ms[pass.first_ms + i];
        if (next_failure < end_failure && kept.failures[next_failure].check == i) {
            const std::string &message = kept.failures[next_failure++].message;
            std::string body = name;
            body += ": ";
            body += message;
            // With the line gone, the message gives that reason and the body still tells what the
            // check expected and got.
            write_case(w, classname, name, ms, trouble, gone ? gone_text : message, body, out_text);
        } else {
            write_case(w, classname, name, ms, nullptr, {}, {}, out_text);
        }
    }
    // A line gone says so in a case of its own only when no check failed.
    if (pass.more == extra::none || (gone && next_failure != pass.first_failure))
        return;
    static const std::string none;
    // The extra text is not stored when it is empty, so the cursor may already be at the end.
    const std::string &text =
        next_failure < end_failure ? kept.failures[next_failure].message : none;
    switch (pass.more) {
    case extra::not_opened:
        write_case(w, classname, "open port", pass.duration_ms, "error", text, text, out_text);
        break;
    case extra::interrupted:
        write_case(w, classname, "end of pass", 0, "error", "stopped before the end of the pass",
                   text.empty() ? std::string("stopped before the end of the pass")
                                : "stopped before the end of the pass\n" + text,
                   out_text);
        break;
    case extra::line_gone:
        write_case(w, classname, "line", 0, "error", text, text, out_text);
        break;
    default:
        // Left for extra::verdict: the pass failed although no check did, so its own failure texts
        // make the body.
        write_case(w, classname, "verdict", 0, "failure", "fail", text, out_text);
        break;
    }
}

std::string suite_name(const run_facts &run)
{
    if (run.socket <= 0)
        return "kesta";
    return "kesta socket " + std::to_string(run.socket) + " (" + xml_safe(run.port) + ")";
}

// A <testsuite> with its properties and counts, but no cases.
xml_node *suite_node(writer *w, const junit_file &kept, const run_facts &run,
                     const junit_kept::tally &counts)
{
    xml_node *suite = w->element("testsuite");
    w->attribute(suite, "name", suite_name(run));
    w->attribute(suite, "tests", std::to_string(counts.tests));
    w->attribute(suite, "failures", std::to_string(counts.failed));
    w->attribute(suite, "errors", std::to_string(counts.errors));
    w->attribute(suite, "skipped", "0");
    w->attribute(suite, "time", seconds_text(counts.total_ms));
    w->attribute(suite, "timestamp", kept.timestamp);
    w->attribute(suite, "hostname", xml_safe(run.host));
    xml_node *properties = w->element("properties");
    const auto property = [&](const char *name, const std::string &value) {
        if (value.empty())
            return;
        xml_node *p = w->element("property");
        w->attribute(p, "name", name);
        w->attribute(p, "value", xml_safe(value));
        properties->append_node(p);
    };
    property("kesta", run.version);
    property("station", run.station);
    property("operator", run.operator_name);
    property("port", run.port);
    if (run.socket > 0)
        property("socket", std::to_string(run.socket));
    property("run", run.run_id);
    if (run.a0_limited)
        property("a0_limits", std::to_string(run.a0_low) + ":" + std::to_string(run.a0_high));
    suite->append_node(properties);
    return suite;
}

junit_kept::tally run_tally(const junit_file &kept)
{
    junit_kept::tally all;
    for (const junit_kept::suite &s : kept.suites) {
        all.tests += s.tests;
        all.failed += s.failed;
        all.errors += s.errors;
        all.total_ms += s.total_ms;
    }
    return all;
}

// An escaped value holds no '<': each "</testsuite>" is a suite's end.
constexpr std::string_view suite_close = "</testsuite>";

// The file's elements, each suite with its properties but no cases, cut
// where each suite closes: heads[i] is what comes before suite i's cases,
// the declaration and <testsuites> leading the first.
std::vector<std::string> suite_heads(writer *w, const junit_file &kept)
{
    xml_node *decl = w->doc->allocate_node(rapidxml::node_declaration);
    w->attribute(decl, "version", "1.0");
    w->attribute(decl, "encoding", "UTF-8");
    w->doc->append_node(decl);
    const junit_kept::tally all = run_tally(kept);
    xml_node *suites = w->element("testsuites");
    w->attribute(suites, "name", "kesta");
    w->attribute(suites, "tests", std::to_string(all.tests));
    w->attribute(suites, "failures", std::to_string(all.failed));
    w->attribute(suites, "errors", std::to_string(all.errors));
    w->attribute(suites, "time", seconds_text(all.total_ms));
    w->doc->append_node(suites);
    for (const junit_kept::suite &s : kept.suites)
        suites->append_node(suite_node(w, kept, s.run, s));
    std::string text;
    rapidxml::print(std::back_inserter(text), *w->doc, rapidxml::print_no_indenting);
    w->doc->clear();
    std::vector<std::string> heads;
    std::size_t from = 0;
    for (std::size_t at = text.find(suite_close); at != std::string::npos;
         at = text.find(suite_close, from)) {
        heads.push_back(text.substr(from, at - from) + "\n");
        from = at + suite_close.size();
    }
    return heads;
}

// Gives null and leaves index alone when no suite has the socket. The pointer goes into
// kept.suites, so it holds only until that vector changes.
junit_kept::suite *suite_of(junit_file &kept, int socket, std::uint32_t *index)
{
    for (std::size_t i = 0; i < kept.suites.size(); ++i)
        if (kept.suites[i].run.socket == socket) {
            *index = static_cast<std::uint32_t>(i);
            return &kept.suites[i];
        }
    return nullptr;
}

// The appended form's pieces. Every count in a start tag padded to a
// fixed width is rewritten in place; count_room holds the digits of any
// count a long long can hold.
constexpr std::string_view closing = "</testsuite>\n</testsuites>\n";
constexpr std::size_t count_room = 96;

// The start tag that opens text, made width bytes with spaces before its
// '>' (XML allows them), so a later one with larger counts fits its place.
std::string padded_tag(const std::string &text, std::size_t width)
{
    std::string tag = text.substr(0, text.find('>'));
    if (tag.size() + 1 < width)
        tag.append(width - tag.size() - 1, ' ');
    return tag + '>';
}

std::string run_tag(const junit_kept::tally &all)
{
    return "<testsuites name=\"kesta\" tests=\"" + std::to_string(all.tests) + "\" failures=\"" +
           std::to_string(all.failed) + "\" errors=\"" + std::to_string(all.errors) + "\" time=\"" +
           seconds_text(all.total_ms) + "\">";
}

// One suite's head (its start tag, then its properties) for the counts given.
std::string suite_head(writer *w, const junit_file &kept, std::size_t suite,
                       const junit_kept::tally &counts)
{
    std::string text;
    rapidxml::print(std::back_inserter(text), *suite_node(w, kept, kept.suites[suite].run, counts),
                    rapidxml::print_no_indenting);
    w->doc->clear();
    return text.substr(0, text.rfind(suite_close)) + "\n";
}

void add_up(junit_kept::tally *to, const junit_kept::tally &more)
{
    to->tests += more.tests;
    to->failed += more.failed;
    to->errors += more.errors;
    to->total_ms += more.total_ms;
}

// Writes the cases printed in w (of suite, ms long) at the file's end:
// into the <testsuite> appended last when it is the same suite's, else in
// a new one, then the closing tags; then the counts over the old ones.
int append_cases(junit_file &kept, writer *w, std::size_t suite, long long ms, std::string *why)
{
    junit_kept::tally more = w->counted;
    more.total_ms = ms;
    w->counted = {};
    std::string data;
    data.swap(w->out);
    const bool same = kept.open_suite == static_cast<long long>(suite);
    std::uint64_t at = kept.close_at;
    std::string open_tag;
    if (same) {
        add_up(&kept.open_tally, more);
        open_tag = padded_tag(suite_head(w, kept, suite, kept.open_tally), kept.open_width);
    } else {
        // After the last suite's end tag, which stays.
        at += suite_close.size() + 1;
        const std::string head = suite_head(w, kept, suite, more);
        const std::size_t tag_end = head.find('>') + 1;
        kept.open_suite = static_cast<long long>(suite);
        kept.open_at = at;
        kept.open_width = tag_end + count_room;
        kept.open_tally = more;
        data = padded_tag(head, kept.open_width) + head.substr(tag_end) + data;
    }
    const std::uint64_t close_at = at + data.size();
    data += closing;
    if (replace_write_at(&kept.live, at, data.data(), data.size(), why) != 0)
        return -1;
    kept.close_at = close_at;
    add_up(&kept.in_file, more);
    const std::string head = padded_tag(run_tag(kept.in_file), kept.head_width);
    if (same &&
        replace_write_at(&kept.live, kept.open_at, open_tag.data(), open_tag.size(), why) != 0)
        return -1;
    return replace_write_at(&kept.live, kept.head_at, head.data(), head.size(), why);
}

// The file whole, through a rename: appended (the run's own form, its
// counts padded and left open to junit_append) or final.
int write_whole(junit_file *file, bool appended, std::string *why)
{
    junit_file &kept = *file;
    replace_abandon(&kept.live);
    writer w;
    if (replace_begin(&w.file, kept.path, &w.why) != 0) {
        *why = "cannot write " + kept.path + ": " + w.why;
        return -1;
    }
    std::vector<std::string> heads = suite_heads(&w, kept);
    const junit_kept::tally all = run_tally(kept);
    if (appended) {
        std::string &first = heads.front();
        const std::size_t at = first.find("<testsuites ");
        kept.head_at = at;
        kept.head_width = run_tag({}).size() + count_room;
        first.replace(at, first.find('>', at) + 1 - at, padded_tag(run_tag(all), kept.head_width));
    }
    // Each suite's cases in the order they were added, the suites in theirs.
    for (std::size_t suite = 0; suite < heads.size(); ++suite) {
        w.out += heads[suite];
        for (std::size_t at = 0; at < kept.passes.size(); ++at)
            if (kept.passes[at].suite == suite)
                write_pass(&w, kept, at);
        // The run's own faults, such as no pass at all, go with the first suite.
        if (suite == 0)
            for (const auto &[name, message] : kept.run_errors)
                write_case(&w, "kesta", name, 0, "error", message, message, "");
        w.out += suite + 1 < heads.size() ? "</testsuite>\n"
                 : appended               ? closing
                                          : "</testsuite></testsuites>\n";
    }
    w.flush(0);
    if (w.broken || replace_commit(&w.file, &w.why) != 0) {
        *why = "cannot write " + kept.path + ": " + w.why;
        replace_abandon(&w.file);
        return -1;
    }
    kept.passes_in = kept.passes.size();
    kept.errors_in = kept.run_errors.size();
    if (!appended)
        return 0;
    kept.close_at = w.flushed - closing.size();
    kept.in_file = all;
    kept.open_suite = -1;
    kept.live = w.file;
    if (replace_reopen(&kept.live, &w.why) != 0) {
        *why = "cannot write " + kept.path + ": " + w.why;
        return -1;
    }
    return 0;
}

} // namespace

std::string xml_safe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const std::uint32_t c = utf8_decode(text, at, &length);
        if (length == 0 || !xml_char(c)) {
            utf8_append(&out, 0xfffd);
            // A length still 0 means nothing was decoded: one byte is skipped, so the loop always
            // moves on. A decoded but refused character is replaced whole, so a 0x01 between "a"
            // and "b" becomes one U+FFFD.
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

int junit_start(junit_file *file, const std::string &path, const std::vector<run_facts> &sockets,
                std::string *why)
{
    junit_end(file);
    if (sockets.empty()) {
        *why = "cannot write " + path + ": no port to write it for";
        return -1;
    }
    file->started = true;
    file->path = path;
    for (const run_facts &run : sockets) {
        junit_kept::suite one;
        one.run = run;
        file->suites.push_back(one);
    }
    file->timestamp = utc_text(std::chrono::system_clock::now()).substr(0, 19);
    return write_whole(file, true, why);
}

void junit_add_pass(junit_file *file, int socket, int number, const pass_facts &pass)
{
    junit_file &kept = *file;
    kept_pass kept_one;
    junit_kept::suite *suite = kept.started ? suite_of(kept, socket, &kept_one.suite) : nullptr;
    if (suite == nullptr)
        return;
    kept_one.number = number;
    kept_one.module_id = pass.module_id;
    kept_one.software_version = pass.software_version;
    const long long ms = duration_ms(pass);
    kept_one.duration_ms = static_cast<std::uint32_t>(ms < UINT32_MAX ? ms : UINT32_MAX);
    kept_one.serial = text_index(kept.serials, pass.serial);
    kept_one.batch = text_index(kept.batches, pass.batch);
    kept_one.first_ms = kept.check_ms.size();
    kept_one.first_failure = kept.failures.size();
    kept_one.names = names_of(kept, pass);
    const verdict seen = pass_verdict(pass);
    const bool gone = seen == verdict::error;
    for (std::size_t i = 0; i < pass.checks.size(); ++i) {
        const check_facts &check = pass.checks[i];
        const int check_ms = check.ms < 0 ? 0 : check.ms > UINT16_MAX ? UINT16_MAX : check.ms;
        kept.check_ms.push_back(static_cast<std::uint16_t>(check_ms));
        if (!check.passed) {
            kept.failures.push_back(
                {static_cast<std::uint32_t>(i),
                 xml_safe("expected " + check.expected + ", got " + check.got)});
            ++(gone ? suite->errors : suite->failed);
        }
    }
    suite->tests += static_cast<long long>(pass.checks.size());
    const bool a_check_failed = kept.failures.size() > kept_one.first_failure;
    std::string more_text;
    if (!pass.opened) {
        kept_one.more = extra::not_opened;
        more_text = xml_safe("cannot open " + suite->run.port + ": " + pass.error);
        ++suite->errors;
    } else if (pass.interrupted) {
        kept_one.more = extra::interrupted;
        more_text = failures_text(pass);
        ++suite->errors;
    } else if (gone) {
        // The reason goes with the failed checks; a case of its own only
        // when none failed.
        kept_one.more = extra::line_gone;
        more_text = xml_safe("the line went away: " + pass.line_gone);
        if (!a_check_failed)
            ++suite->errors;
    } else if (seen == verdict::fail && !a_check_failed) {
        kept_one.more = extra::verdict;
        more_text = failures_text(pass);
        ++suite->failed;
    }
    if (kept_one.more != extra::none) {
        if (!gone || !a_check_failed)
            ++suite->tests;
        if (!more_text.empty())
            kept.failures.push_back({no_check, std::move(more_text)});
    }
    suite->total_ms += kept_one.duration_ms;
    kept.passes.push_back(kept_one);
}

// For faults that belong to no pass. They are counted in the first suite because junit_write puts
// their cases there; without a started file they are ignored.
void junit_add_error(junit_file *file, const std::string &name, const std::string &message)
{
    if (!file->started || file->suites.empty())
        return;
    file->run_errors.emplace_back(xml_safe(name), xml_safe(message));
    ++file->suites.front().tests;
    ++file->suites.front().errors;
}

int junit_append(junit_file *file, std::string *why)
{
    junit_file &kept = *file;
    if (!kept.started) {
        *why = "no JUnit file started";
        return -1;
    }
    // A file removed or put in its place since is written whole again, as it was.
    if (!replace_in_place(&kept.live))
        return write_whole(file, true, why);
    writer w;
    std::string reason;
    for (; kept.passes_in < kept.passes.size(); ++kept.passes_in) {
        const kept_pass &pass = kept.passes[kept.passes_in];
        write_pass(&w, kept, kept.passes_in);
        if (append_cases(kept, &w, pass.suite, pass.duration_ms, &reason) != 0)
            break;
    }
    for (; reason.empty() && kept.errors_in < kept.run_errors.size(); ++kept.errors_in) {
        const auto &[name, message] = kept.run_errors[kept.errors_in];
        write_case(&w, "kesta", name, 0, "error", message, message, "");
        if (append_cases(kept, &w, 0, 0, &reason) != 0)
            break;
    }
    if (reason.empty())
        return 0;
    // What the failed write left may be torn: the next append writes it whole.
    replace_abandon(&kept.live);
    *why = "cannot write " + kept.path + ": " + reason;
    return -1;
}

int junit_write(junit_file *file, std::string *why)
{
    if (!file->started) {
        *why = "no JUnit file started";
        return -1;
    }
    return write_whole(file, false, why);
}

void junit_end(junit_file *file)
{
    replace_abandon(&file->live);
    *file = junit_file{};
}
