#include "junit.h"

#include "record_format.h"
#include "replace_file.h"
#include "utf8.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

using xml_document = rapidxml::xml_document<>;
using xml_node = rapidxml::xml_node<>;

constexpr std::uint32_t no_check = UINT32_MAX; // a failure of the pass itself
constexpr std::size_t flush_size = 1 << 18;

enum class extra : std::uint8_t { none, not_opened, interrupted, verdict };

// One pass as the file needs it. Its checks are the run of check_ms and the
// name list; its failures the run of failures up to the next pass's first.
struct kept_pass {
    int number = 0;
    int module_id = -1;
    int software_version = -1;
    std::uint32_t duration_ms = 0;
    std::uint32_t names = 0;  // index into name_lists
    std::uint32_t serial = 0; // index into serials
    std::size_t first_ms = 0;
    std::size_t first_failure = 0;
    extra more = extra::none;
};

struct kept_failure {
    std::uint32_t check; // index among the pass's checks, or no_check
    std::string message;
};

struct junit_run {
    bool started = false;
    std::string path;
    run_facts run;
    std::string timestamp;
    std::vector<kept_pass> passes;
    std::vector<std::uint16_t> check_ms;
    std::vector<kept_failure> failures;
    std::vector<std::string> serials{""};
    std::vector<std::string> names;
    std::map<std::string, std::uint16_t> name_index;
    std::vector<std::vector<std::uint16_t>> name_lists;
    std::map<std::vector<std::uint16_t>, std::uint32_t> list_index;
    long long tests = 0;
    long long failed = 0;
    long long errors = 0;
    long long total_ms = 0;
};

junit_run kept;

bool xml_char(std::uint32_t c)
{
    if (c == '\t' || c == '\n' || c == '\r')
        return true;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return false;
    return c != 0xfffe && c != 0xffff;
}

std::string seconds_text(long long ms)
{
    std::string frac = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

std::uint16_t name_number(const std::string &name)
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
std::uint32_t names_of(const pass_facts &pass)
{
    std::vector<std::uint16_t> list;
    list.reserve(pass.checks.size());
    std::map<std::string, int> seen;
    for (const check_facts &check : pass.checks) {
        const std::string safe = xml_safe(check.name);
        const int times = ++seen[safe];
        list.push_back(name_number(times == 1 ? safe : safe + " #" + std::to_string(times)));
    }
    const auto found = kept.list_index.find(list);
    if (found != kept.list_index.end())
        return found->second;
    const auto number = static_cast<std::uint32_t>(kept.name_lists.size());
    kept.name_lists.push_back(list);
    kept.list_index.emplace(std::move(list), number);
    return number;
}

std::uint32_t serial_of(const std::string &serial)
{
    const std::string safe = xml_safe(serial);
    if (kept.serials.back() != safe)
        kept.serials.push_back(safe);
    return static_cast<std::uint32_t>(kept.serials.size() - 1);
}

std::string failures_text(const pass_facts &pass)
{
    std::string text;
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
    std::string why; // why the file could not be written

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
        out.clear();
    }
};

std::string pass_line(const kept_pass &pass)
{
    const std::string &serial = kept.serials[pass.serial];
    return "pass " + std::to_string(pass.number) + ": serial " +
           (serial.empty() ? std::string("none") : serial) + ", module ID " +
           std::to_string(pass.module_id) + ", software version " +
           std::to_string(pass.software_version);
}

std::string class_name(const kept_pass &pass)
{
    std::string name = "kesta.pass" + std::to_string(pass.number);
    std::string serial = kept.serials[pass.serial];
    if (serial.empty())
        return name;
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

void write_pass(writer *w, std::size_t at)
{
    const kept_pass &pass = kept.passes[at];
    const std::size_t end_failure =
        at + 1 < kept.passes.size() ? kept.passes[at + 1].first_failure : kept.failures.size();
    const std::string classname = class_name(pass);
    const std::string out_text = pass_line(pass);
    std::size_t next_failure = pass.first_failure;
    const std::vector<std::uint16_t> &list = kept.name_lists[pass.names];
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string &name = kept.names[list[i]];
        const long long ms = kept.check_ms[pass.first_ms + i];
        if (next_failure < end_failure && kept.failures[next_failure].check == i) {
            const std::string &message = kept.failures[next_failure++].message;
            std::string body = name;
            body += ": ";
            body += message;
            write_case(w, classname, name, ms, "failure", message, body, out_text);
        } else {
            write_case(w, classname, name, ms, nullptr, {}, {}, out_text);
        }
    }
    if (pass.more == extra::none)
        return;
    static const std::string none;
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
    default:
        write_case(w, classname, "verdict", 0, "failure", "fail", text, out_text);
        break;
    }
}

std::string header_and_tail(writer *w, std::string *tail)
{
    xml_node *decl = w->doc->allocate_node(rapidxml::node_declaration);
    w->attribute(decl, "version", "1.0");
    w->attribute(decl, "encoding", "UTF-8");
    w->doc->append_node(decl);
    const std::string tests = std::to_string(kept.tests);
    const std::string failures = std::to_string(kept.failed);
    const std::string errors = std::to_string(kept.errors);
    const std::string time = seconds_text(kept.total_ms);
    xml_node *suites = w->element("testsuites");
    w->attribute(suites, "name", "kesta");
    w->attribute(suites, "tests", tests);
    w->attribute(suites, "failures", failures);
    w->attribute(suites, "errors", errors);
    w->attribute(suites, "time", time);
    w->doc->append_node(suites);
    xml_node *suite = w->element("testsuite");
    w->attribute(suite, "name", "kesta");
    w->attribute(suite, "tests", tests);
    w->attribute(suite, "failures", failures);
    w->attribute(suite, "errors", errors);
    w->attribute(suite, "skipped", "0");
    w->attribute(suite, "time", time);
    w->attribute(suite, "timestamp", kept.timestamp);
    w->attribute(suite, "hostname", xml_safe(kept.run.host));
    suites->append_node(suite);
    xml_node *properties = w->element("properties");
    const auto property = [&](const char *name, const std::string &value) {
        if (value.empty())
            return;
        xml_node *p = w->element("property");
        w->attribute(p, "name", name);
        w->attribute(p, "value", xml_safe(value));
        properties->append_node(p);
    };
    property("kesta", kept.run.version);
    property("station", kept.run.station);
    property("operator", kept.run.operator_name);
    property("port", kept.run.port);
    property("run", kept.run.run_id);
    if (kept.run.a0_limited)
        property("a0_limits",
                 std::to_string(kept.run.a0_low) + ":" + std::to_string(kept.run.a0_high));
    suite->append_node(properties);
    std::string text;
    rapidxml::print(std::back_inserter(text), *w->doc, rapidxml::print_no_indenting);
    w->doc->clear();
    // The elements the test cases go into are closed last of all.
    const std::size_t close = text.rfind("</testsuite>");
    *tail = text.substr(close) + "\n";
    text.erase(close);
    return text + "\n";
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
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

int junit_start(const std::string &path, const run_facts &run, std::string *why)
{
    junit_end();
    kept.started = true;
    kept.path = path;
    kept.run = run;
    kept.timestamp = utc_text(std::chrono::system_clock::now()).substr(0, 19);
    return junit_write(why);
}

void junit_add_pass(int number, const pass_facts &pass)
{
    if (!kept.started)
        return;
    kept_pass kept_one;
    kept_one.number = number;
    kept_one.module_id = pass.module_id;
    kept_one.software_version = pass.software_version;
    const long long ms = duration_ms(pass);
    kept_one.duration_ms = static_cast<std::uint32_t>(ms < UINT32_MAX ? ms : UINT32_MAX);
    kept_one.serial = serial_of(pass.serial);
    kept_one.first_ms = kept.check_ms.size();
    kept_one.first_failure = kept.failures.size();
    kept_one.names = names_of(pass);
    for (std::size_t i = 0; i < pass.checks.size(); ++i) {
        const check_facts &check = pass.checks[i];
        const int check_ms = check.ms < 0 ? 0 : check.ms > UINT16_MAX ? UINT16_MAX : check.ms;
        kept.check_ms.push_back(static_cast<std::uint16_t>(check_ms));
        if (!check.passed) {
            kept.failures.push_back(
                {static_cast<std::uint32_t>(i),
                 xml_safe("expected " + check.expected + ", got " + check.got)});
            ++kept.failed;
        }
    }
    kept.tests += static_cast<long long>(pass.checks.size());
    const std::string verdict = verdict_of(pass);
    const bool a_check_failed = kept.failures.size() > kept_one.first_failure;
    std::string more_text;
    if (!pass.opened) {
        kept_one.more = extra::not_opened;
        more_text = xml_safe("cannot open " + kept.run.port + ": " + pass.error);
        ++kept.errors;
    } else if (pass.interrupted) {
        kept_one.more = extra::interrupted;
        more_text = failures_text(pass);
        ++kept.errors;
    } else if (verdict == record_format::verdict::fail && !a_check_failed) {
        kept_one.more = extra::verdict;
        more_text = failures_text(pass);
        ++kept.failed;
    }
    if (kept_one.more != extra::none) {
        ++kept.tests;
        if (!more_text.empty())
            kept.failures.push_back({no_check, std::move(more_text)});
    }
    kept.total_ms += kept_one.duration_ms;
    kept.passes.push_back(kept_one);
}

int junit_write(std::string *why)
{
    if (!kept.started) {
        *why = "no JUnit file started";
        return -1;
    }
    writer w;
    if (replace_begin(&w.file, kept.path, &w.why) != 0) {
        *why = "cannot write " + kept.path + ": " + w.why;
        return -1;
    }
    std::string tail;
    w.out = header_and_tail(&w, &tail);
    for (std::size_t at = 0; at < kept.passes.size(); ++at)
        write_pass(&w, at);
    w.out += tail;
    w.flush(0);
    if (w.broken || replace_commit(&w.file, &w.why) != 0) {
        *why = "cannot write " + kept.path + ": " + w.why;
        replace_abandon(&w.file);
        return -1;
    }
    return 0;
}

void junit_end()
{
    kept = junit_run{};
}
