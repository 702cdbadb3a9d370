#include "summary.h"

#include "civil_time.h"
#include "file_guard.h"
#include "record.h"
#include "record_read.h"
#include "stop.h"
#include "summary_figures.h"
#include "text_escape.h"
#include "usable_cores.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// A record is well under a few kilobytes; a "line" far longer is not one,
// and is skipped without being held.
constexpr std::size_t longest_line = 1 << 20;

// ---------------------------------------------------------------------------
// Options

int days_in_month(long long year, long long month)
{
    return static_cast<int>(days_from_civil(year + month / 12, month % 12 + 1, 1) -
                            days_from_civil(year, month, 1));
}

// A time as the records write it, or the start of the span it names:
// "2026-12-22" is 2026-12-22T00:00:00.000Z, "2026" 2026-01-01T00:00:00.000Z;
// for --until a date, a month or a year names its last instant. A time of
// day may end in Z or in an offset (+01:00, -05:30), which is taken off to
// give UTC. A date no calendar has (2027-02-30) is refused.
bool normalise_time(std::string_view text, bool until, std::string *normal)
{
    static const char full[] = "0000-01-01T00:00:00.000Z";
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.ddd";
    std::string_view t = text;
    long long offset = 0; // minutes east of UTC
    bool has_offset = false;
    if (t.size() > 16 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-')) {
        const std::string_view o = t.substr(t.size() - 6);
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (!digit(o[1]) || !digit(o[2]) || o[3] != ':' || !digit(o[4]) || !digit(o[5]))
            return false;
        const long long hours = (o[1] - '0') * 10 + (o[2] - '0');
        const long long minutes = (o[4] - '0') * 10 + (o[5] - '0');
        if (hours > 23 || minutes > 59)
            return false;
        offset = (o[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
        has_offset = true;
        t.remove_suffix(6);
    } else if (!t.empty() && t.back() == 'Z') {
        t.remove_suffix(1);
    }
    // Whole fields only: the year, month, day, then the hour, minutes,
    // seconds, milliseconds.
    static const std::size_t lengths[] = {4, 7, 10, 13, 16, 19, 23};
    if (std::find(std::begin(lengths), std::end(lengths), t.size()) == std::end(lengths))
        return false;
    if (has_offset && t.size() < 16)
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (shape[i] == 'd' ? !digit : t[i] != shape[i])
            return false;
    }
    const auto field = [&t](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    const long long year = field(0) * 100LL + field(2);
    if (t.size() > 4 && (field(5) < 1 || field(5) > 12))
        return false;
    if (t.size() > 7 && (field(8) < 1 || field(8) > days_in_month(year, field(5))))
        return false;
    if (t.size() > 10 && field(11) > 23)
        return false;
    if (t.size() > 13 && field(14) > 59)
        return false;
    if (t.size() > 16 && field(17) > 60)
        return false;
    *normal = std::string(t) + (full + t.size());
    // --until a date, a month or a year takes in all of it.
    if (until && t.size() <= 10) {
        const int month = t.size() > 4 ? field(5) : 12;
        const int day = t.size() > 7 ? field(8) : days_in_month(year, month);
        char last[32];
        std::snprintf(last, sizeof last, "%04lld-%02d-%02dT23:59:59.999Z", year, month, day);
        *normal = last;
    }
    if (has_offset) {
        long long minutes = days_from_civil(year, field(5), field(8)) * 1440 + field(11) * 60LL +
                            field(14) - offset;
        const long long days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
        minutes -= days * 1440;
        long long y = 0;
        long long m = 0;
        long long d = 0;
        civil_from_days(days, &y, &m, &d);
        if (y < 0 || y > 9999)
            return false;
        char head[64];
        std::snprintf(head, sizeof head, "%04lld-%02lld-%02lldT%02lld:%02lld", y, m, d,
                      minutes / 60, minutes % 60);
        normal->replace(0, 16, head);
    }
    return true;
}

// The take functions share one contract: 0 when the value is stored, -1 when it is refused, upon
// which parse_summary_options prints the table's refusal text. A repeated --since replaces the
// earlier one.
int take_since(const std::string &text, summary_options *o)
{
    return normalise_time(text, false, &o->since) ? 0 : -1;
}

int take_until(const std::string &text, summary_options *o)
{
    return normalise_time(text, true, &o->until) ? 0 : -1;
}

// Appends, so a repeated option widens the choice: a record may match any one of the stations
// given. The serials, hosts and operators below gather the same way.
int take_station(const std::string &text, summary_options *o)
{
    o->stations.push_back(text);
    return 0;
}

int take_serial(const std::string &text, summary_options *o)
{
    o->serials.push_back(text);
    return 0;
}

int take_host(const std::string &text, summary_options *o)
{
    o->hosts.push_back(text);
    return 0;
}

int take_operator(const std::string &text, summary_options *o)
{
    o->operators.push_back(text);
    return 0;
}

int take_format(const std::string &text, summary_options *o)
{
    if (text != "text" && text != "json" && text != "csv")
        return -1;
    o->format = text == "text"   ? summary_format::text
                : text == "json" ? summary_format::json
                                 : summary_format::csv;
    return 0;
}

// The value is checked though only one is known, and the flag set here makes summarise print rows
// in place of the figures.
int take_export(const std::string &text, summary_options *o)
{
    if (text != "passes")
        return -1;
    o->export_passes = true;
    return 0;
}

int take_report(const std::string &text, summary_options *o)
{
    o->report = text;
    return 0;
}

int take_db(const std::string &text, summary_options *o)
{
    o->db = text;
    return 0;
}

// Every form a time is taken in.
constexpr char time_refused[] = "takes a time in UTC as the records write it "
                                "(2026-12-22T18:30:01.123Z, or less from the right: "
                                "2026-12-22T18, a date 2026-12-22, a month 2026-12, a year "
                                "2026) or a time with its offset (2026-12-25T08:00+01:00)";

summary_option entry(const char *name, const char *value, summary_option::take_function take)
{
    return option<summary_options>(name, value, take);
}

// kesta --help tells these in the lines of its own --summary entry.
const std::vector<summary_option> summary_table = {
    entry("--since", "TIME", take_since).refused_as(time_refused),
    entry("--until", "TIME", take_until).refused_as(time_refused),
    entry("--station", "NAME", take_station).needing("a value"),
    entry("--serial", "SN", take_serial).needing("a value"),
    entry("--host", "NAME", take_host).needing("a value"),
    entry("--operator", "NAME", take_operator).needing("a value"),
    entry("--format", "text|json|csv", take_format)
        .needing("a value")
        .refused_as("is text, json or csv")
        .one_of("text json csv"),
    entry("--export", "passes", take_export).needing("a value").refused_as("is passes"),
    entry("--report", "FILE", take_report).needing("a value"),
    entry("--db", "CONNECTION", take_db).needing("a value"),
};

} // namespace

const std::vector<summary_option> &summary_options_table()
{
    return summary_table;
}

int parse_summary_options(int count, const char *const args[], summary_options *options,
                          std::FILE *err)
{
    std::vector<option_word> words;
    std::size_t wanting = no_entry;
    const int read = read_option_words(std::vector<std::string>(args, args + count), summary_table,
                                       option_words::double_dash, &words, &wanting);
    summary_options o;
    for (const option_word &word : words) {
        if (word.unknown) {
            std::fprintf(err, "kesta: unknown option %s (kesta --help lists the options)\n",
                         word.text.substr(0, word.text.find('=')).c_str());
            return 1;
        }
        if (word.entry == no_entry) {
            o.files.push_back(word.text);
            continue;
        }
        const summary_option &option = summary_table[word.entry];
        if (word.text.empty() && option.needs[0] != '\0') {
            std::fprintf(err, "kesta: %s needs %s\n", option.name, option.needs);
            return 1;
        }
        if (option.take(word.text, &o) != 0) {
            std::fprintf(err, "kesta: %s %s\n", option.name, option.refusal);
            return 1;
        }
        const std::string_view name = option.name;
        if (name != "--format" && name != "--report" && name != "--export" && name != "--db")
            o.filters.push_back(std::string(name).append(" ").append(word.text));
    }
    if (read != 0) {
        std::fprintf(err, "kesta: %s needs a value\n", summary_table[wanting].name);
        return 1;
    }
    if (o.files.empty() && o.db.empty()) {
        std::fprintf(err, "Usage: kesta --summary FILE...\n");
        return 1;
    }
    if (!o.files.empty() && !o.db.empty()) {
        std::fprintf(err, "kesta: --summary reads files or --db, not both\n");
        return 1;
    }
    *options = std::move(o);
    return 0;
}

namespace {

// ---------------------------------------------------------------------------
// Records

struct filters {
    // A reference, so the options must outlive the filter.
    const summary_options &o;

    // No wanted values means no restriction. Once some are given, a record without the field
    // fails, even if its value would compare equal to an empty string.
    static bool any_of(const std::vector<std::string> &wanted, bool has, std::string_view value)
    {
        if (wanted.empty())
            return true;
        return has && std::find(wanted.begin(), wanted.end(), value) != wanted.end();
    }

    // Different options must all agree, while values of one option are alternatives: --station A
    // --station B --host H takes records of H from either station.
    bool let_through(const record_facts &r) const
    {
        // Both bounds are inclusive and compared as text, which is time order because
        // normalise_time yields a fixed width with the largest unit first.
        if (!o.since.empty() && r.started < o.since)
            return false;
        if (!o.until.empty() && r.started > o.until)
            return false;
        return any_of(o.stations, r.has_station, r.station) &&
               any_of(o.serials, r.has_serial, r.serial) && any_of(o.hosts, true, r.host) &&
               any_of(o.operators, r.has_operator, r.operator_name);
    }
};

// ---------------------------------------------------------------------------
// Reading
//
// A file is read by the counting thread in chunks of whole lines (the tail
// of the last line carried over to the next chunk); other threads read the
// chunks' records, each into the chunk's entries, and the counting thread
// counts the entries chunk by chunk in file order, as it names the lines
// left out. So every figure, every message and its line number are what
// one thread gives, whatever the number of threads. Only the counting
// thread reads the file, so a stop interrupts its read as before, and a
// pipe is read as a file is.

constexpr std::size_t default_chunk = 1 << 20;
// Lines left out in one round over a chunk: the rest of the chunk is
// read in further rounds, so a chunk of empty lines holds few entries.
constexpr std::size_t skips_per_round = 256;
// What a read takes at most, so a stop is seen between reads of a pipe.
constexpr std::size_t read_piece = 1 << 16;

// A line of a chunk: a record let through (record), or a line left out
// (why says why); lines the filters leave out have none.
struct line_entry {
    long long line = 0; // in the chunk, from 1
    bool record = false;
    std::string why;
    record_read read;
    std::string texts; // a record that was parsed in full: its texts (keep_texts)
};

struct chunk {
    std::vector<char> bytes; // whole lines in [0, size)
    std::size_t size = 0;
    bool first_too_long = false; // the first line is the end of one too long to be held
    // Read up to next, which is line lines in; entries[0, used) since the
    // last count.
    std::size_t next = 0;
    long long line = 0;
    std::vector<line_entry> entries;
    std::size_t used = 0;
    bool read = false; // a reading thread is done with it
};

// One round over a chunk's lines from c.next: the entries of the lines up
// to skips_per_round left out.
void read_lines(chunk &c, const filters &filter)
{
    c.used = 0;
    std::size_t skips = 0;
    const char *const bytes = c.bytes.data();
    while (c.next < c.size && skips < skips_per_round) {
        const char *start = bytes + c.next;
        const auto *lf = static_cast<const char *>(std::memchr(start, '\n', c.size - c.next));
        const auto length = static_cast<std::size_t>(lf - start);
        c.next += length + 1;
        ++c.line;
        if (c.used == c.entries.size())
            c.entries.emplace_back();
        line_entry &e = c.entries[c.used];
        e.line = c.line;
        e.record = false;
        if ((c.line == 1 && c.first_too_long) || length > longest_line) {
            e.why = "line too long to be a record";
        } else if (read_record(std::string_view(start, length), &e.read, &e.why) == 0) {
            if (!filter.let_through(e.read.facts))
                continue;
            e.record = true;
            if (e.read.parsed != nullptr) {
                keep_texts(&e.read.facts, &e.texts);
                e.read.parsed.reset();
            }
            ++c.used;
            continue;
        }
        ++skips;
        ++c.used;
    }
}

// The lines of one file, chunk by chunk.
struct file_reader {
    std::FILE *in;
    std::size_t chunk_bytes;
    std::string carry;     // the start of a line the last chunk did not end
    bool too_long = false; // the line being read is too long: its bytes are dropped
    bool ended = false;

    // Reads on until the chunk ends a line, the file ends or a stop comes
    // (false); the bytes of a line too long to be held are dropped as read.
    bool fill(chunk &c)
    {
        c.first_too_long = too_long;
        std::size_t size = carry.size();
        std::size_t full = size + chunk_bytes;
        room(c, full);
        std::copy(carry.begin(), carry.end(), c.bytes.begin());
        carry.clear();
        std::size_t end = 0; // up to and with the last line feed
        for (;;) {
            const std::size_t from = size;
            while (size < full) {
                const std::size_t want = std::min(read_piece, full - size);
                const std::size_t n = std::fread(c.bytes.data() + size, 1, want, in);
                size += n;
                if (stop_requested())
                    return false;
                if (n < want) {
                    ended = true;
                    break;
                }
            }
            for (end = size; end > from && c.bytes[end - 1] != '\n';)
                --end;
            if (end == from)
                end = 0; // what came before holds no line feed either
            if (end > 0 || ended)
                break;
            // No line ends here yet: this chunk's first line goes on.
            if (too_long || size > longest_line) {
                too_long = c.first_too_long = true;
                size = 0;
            }
            full = size + chunk_bytes;
            room(c, full);
        }
        c.size = end;
        if (end == 0 && too_long) {
            // The file ended inside the line too long.
        } else {
            carry.assign(c.bytes.data() + end, size - end);
            too_long = carry.size() > longest_line;
            if (too_long)
                carry.clear();
        }
        c.next = 0;
        c.line = 0;
        c.used = 0;
        c.read = false;
        return true;
    }

    static void room(chunk &c, std::size_t size)
    {
        if (c.bytes.size() < size)
            c.bytes.resize(size);
    }
};

// Threads that read records out of the chunks handed to them.
struct record_readers {
    const filters &filter;
    std::mutex lock;
    std::condition_variable handed;
    std::condition_variable done;
    std::deque<chunk *> waiting;
    bool closing = false;
    std::vector<std::thread> threads;

    explicit record_readers(const filters &f) : filter(f) {}
    record_readers(const record_readers &) = delete;
    record_readers &operator=(const record_readers &) = delete;

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            handed.wait(held, [this] { return closing || !waiting.empty(); });
            if (waiting.empty())
                return;
            chunk *c = waiting.front();
            waiting.pop_front();
            held.unlock();
            read_lines(*c, filter);
            held.lock();
            c->read = true;
            done.notify_all();
        }
    }

    // How many started.
    std::size_t start(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads.emplace_back([this] { run(); });
            } catch (const std::system_error &) {
                break; // the fewer, the slower, never the wrong figures
            }
        }
        return threads.size();
    }

    void hand(chunk *c)
    {
        const std::lock_guard<std::mutex> held(lock);
        waiting.push_back(c);
        handed.notify_one();
    }

    void wait_for(const chunk *c)
    {
        std::unique_lock<std::mutex> held(lock);
        done.wait(held, [c] { return c->read; });
    }

    ~record_readers()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            closing = true;
            handed.notify_all();
        }
        for (std::thread &t : threads)
            t.join();
    }
};

unsigned reading_threads(unsigned asked)
{
    if (asked != 0)
        return asked;
    return std::max(2u, usable_cores());
}

enum class read_end { done, failed, stopped };

struct counter {
    const std::string &name;
    std::FILE *err;
    summary::tally &t;
    std::FILE *rows;           // --export passes: each record let through; else null
    long long line_number = 0; // of the lines before the chunk being counted
    bool skipped = false;

    void count(const chunk &c)
    {
        for (std::size_t i = 0; i < c.used; ++i) {
            const line_entry &e = c.entries[i];
            if (!e.record) {
                std::fprintf(err, "%s:%lld: %s\n", name.c_str(), line_number + e.line,
                             e.why.c_str());
                skipped = true;
                continue;
            }
            summary::count_record(t, e.read.facts);
            if (rows != nullptr) {
                const std::string row = summary::passes_row(e.read.facts);
                std::fwrite(row.data(), 1, row.size(), rows);
            }
        }
    }

    // The chunk's entries, then its further rounds, read here.
    void count_all(chunk &c, const filters &filter)
    {
        count(c);
        while (c.next < c.size) {
            read_lines(c, filter);
            count(c);
        }
        line_number += c.line;
    }
};

read_end read_stream(std::FILE *in, const std::string &name, std::FILE *err, summary::tally &t,
                     const filters &filter, std::FILE *rows, bool *skipped)
{
    const unsigned threads = reading_threads(filter.o.threads);
    file_reader file{
        in, filter.o.chunk_bytes != 0 ? filter.o.chunk_bytes : default_chunk, {}, false, false};
    counter counted{name, err, t, rows, 0, false};
    // Before the readers, so they are gone before the chunks they read.
    std::vector<std::unique_ptr<chunk>> chunks;
    record_readers readers(filter);
    // With one thread, it reads and counts each chunk in turn; others take
    // two chunks each, so chunks are read while the last is counted.
    const std::size_t helpers = threads > 1 ? readers.start(threads) : 0;
    chunks.resize(helpers > 0 ? 2 * helpers : 1);
    std::deque<chunk *> free;
    for (std::unique_ptr<chunk> &c : chunks) {
        c = std::make_unique<chunk>();
        free.push_back(c.get());
    }
    std::deque<chunk *> in_order;
    for (;;) {
        while (!file.ended && !free.empty()) {
            chunk *c = free.front();
            free.pop_front();
            if (!file.fill(*c))
                return read_end::stopped;
            in_order.push_back(c);
            if (helpers > 0)
                readers.hand(c);
            else
                read_lines(*c, filter);
        }
        if (in_order.empty())
            break;
        chunk *c = in_order.front();
        in_order.pop_front();
        if (helpers > 0)
            readers.wait_for(c);
        counted.count_all(*c, filter);
        free.push_back(c);
    }
    *skipped = *skipped || counted.skipped;
    if (std::ferror(in)) {
        std::fprintf(err, "kesta: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
        return read_end::failed;
    }
    if (!file.carry.empty() || file.too_long) {
        std::fprintf(err, "%s:%lld: %s\n", name.c_str(), counted.line_number + 1,
                     "last line has no line feed: its writer stopped mid-line");
        *skipped = true;
    }
    return read_end::done;
}

// The records of a source, each as a line of a file; a record that is not
// one is named by its place in the source's order.
read_end read_source(const record_source &source, const summary_options &options, std::FILE *err,
                     summary::tally &t, const filters &filter, std::FILE *rows, bool *skipped)
{
    counter counted{source.name, err, t, rows, 0, false};
    // Each record a chunk of one line, read and counted as a file's are.
    chunk c;
    std::string why;
    const int status = source.read(
        options,
        [&c, &counted, &filter](const std::string &line) {
            if (stop_requested())
                return false;
            c.bytes.assign(line.begin(), line.end());
            c.bytes.push_back('\n');
            c.size = c.bytes.size();
            c.first_too_long = false;
            c.next = 0;
            c.line = 0;
            read_lines(c, filter);
            counted.count_all(c, filter);
            return true;
        },
        &why);
    *skipped = *skipped || counted.skipped;
    if (stop_requested())
        return read_end::stopped;
    if (status != 0) {
        std::fprintf(err, "kesta: cannot read %s: %s\n", source.name.c_str(), why.c_str());
        return read_end::failed;
    }
    return read_end::done;
}

void put(std::FILE *out, const std::string &s)
{
    std::fwrite(s.data(), 1, s.size(), out);
}

int write_report(const std::string &path, const summary::figures &figures, const summary::tally &t,
                 const summary::page_source &source, std::FILE *err)
{
    std::FILE *page = std::fopen(path.c_str(), "wb");
    if (page == nullptr) {
        std::fprintf(err, "kesta: cannot write report %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    summary::print_report(figures, summary::text_summary(figures), t, source, page);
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

int summarise(const summary_options &options, std::FILE *out, std::FILE *err,
              const record_source *source)
{
    if (!options.db.empty() && (source == nullptr || !source->read)) {
        std::fprintf(err, "kesta: cannot read the database: this kesta reads none\n");
        return 1;
    }
    const record_source *records = options.db.empty() ? nullptr : source;
    // The page replaces only a page of kesta's: refused before any input is read.
    std::string page;
    if (!options.report.empty()) {
        std::vector<kept_file> inputs;
        for (const std::string &name : options.files)
            if (name != "-")
                inputs.push_back({"one of the summary's inputs", name});
        std::string why;
        if (replaceable(options.report, summary::page_mark, inputs, &page, &why) != 0) {
            std::fprintf(err, "kesta: cannot write report %s: %s\n", options.report.c_str(),
                         why.c_str());
            return 1;
        }
    }
    // Large (the A0 histogram), so not on the stack.
    auto t = std::make_unique<summary::tally>();
    // --report with one --serial: the page is that unit's.
    const bool unit_page = !options.report.empty() && options.serials.size() == 1;
    t->keep_attempts = unit_page;
    const filters filter{options};
    bool unreadable = false;
    bool skipped = false;
    std::FILE *rows = options.export_passes ? out : nullptr;
    if (rows != nullptr)
        put(out, summary::passes_header());
    if (records != nullptr) {
        const read_end end = read_source(*records, options, err, *t, filter, rows, &skipped);
        if (end == read_end::stopped)
            return stop_status();
        // The figures of part of the database would pass for the whole.
        if (end == read_end::failed)
            return 1;
    }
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
                                         *t, filter, rows, &skipped);
        if (!is_stdin)
            std::fclose(in);
        if (end == read_end::stopped)
            return stop_status();
        if (end == read_end::failed)
            unreadable = true;
    }
    if (t->records == 0 && !options.filters.empty() && !unreadable) {
        std::string given;
        for (const std::string &f : options.filters)
            given += " " + shown_text(f);
        std::fprintf(err, "kesta: no record matched%s\n", given.c_str());
    }
    const summary::figures figures = summary::make_figures(*t);
    switch (rows != nullptr ? summary_format::csv : options.format) {
    case summary_format::csv:
        if (rows == nullptr)
            put(out, summary::csv_summary(figures));
        break;
    case summary_format::text:
        put(out, summary::text_summary(figures));
        break;
    case summary_format::json:
        put(out, summary::json_summary(figures));
        break;
    }
    std::fflush(out);
    // A page of part of the records would pass for the whole.
    if (!options.report.empty() && unreadable)
        std::fprintf(err, "kesta: report %s not written: an input could not be read\n",
                     options.report.c_str());
    else if (!options.report.empty() &&
             write_report(
                 page, figures, *t,
                 {records == nullptr ? options.files : std::vector<std::string>{records->name},
                  options.filters, utc_text(std::chrono::system_clock::now()),
                  unit_page ? options.serials.front() : std::string()},
                 err) != 0)
        unreadable = true;
    if (unreadable)
        return 1;
    return skipped ? 2 : 0;
}

// Summary of plain files: apart from the names, the options keep their defaults.
int summarise(const std::vector<std::string> &files, std::FILE *out, std::FILE *err)
{
    summary_options options;
    options.files = files;
    return summarise(options, out, err);
}
