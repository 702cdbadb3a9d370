#include "record_read.h"

#include "record_format.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

namespace key = record_format::key;
using record_format::record_shape;

// Nesting deeper than this is left to the full parse.
constexpr int deepest = 32;

// The bytes a text in the plain form holds: printable ASCII but the quote
// and the backslash.
struct plain_bytes {
    bool is[256] = {};
    constexpr plain_bytes()
    {
        for (int c = 0x20; c < 0x7f; ++c)
            is[c] = c != '"' && c != '\\';
    }
    constexpr bool operator[](unsigned char c) const { return is[c]; }
};
constexpr plain_bytes plain_byte;

// A name against a word known when compiled: the length first, then bytes
// the compiler compares inline, where a view's == against a pointer calls
// strlen and memcmp for each of a record's many check members.
template <std::size_t N> bool is_word(std::string_view name, const char (&word)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), word, N - 1) == 0;
}

// A top-level member found by its name in constant time: a slot made from
// the name's length and its first and last bytes, in a table made from
// KESTA_RECORD_MEMBERS with the first seed under which no two members share
// a slot, then one comparison of the name.
constexpr std::size_t name_slots = 128;

constexpr std::size_t name_slot(std::string_view name, unsigned seed)
{
    const std::size_t first = static_cast<unsigned char>(name.front());
    const std::size_t last = static_cast<unsigned char>(name.back());
    return ((first * seed + last) * seed + name.size()) % name_slots;
}

struct member_table {
    unsigned seed = 0;
    int slot[name_slots] = {};
    std::size_t length[record_format::member_count] = {};

    constexpr member_table()
    {
        for (unsigned m = 0; m < record_format::member_count; ++m)
            length[m] = std::string_view(record_format::members[m].name).size();
        for (unsigned s = 1; s < 4096; ++s) {
            for (int &i : slot)
                i = -1;
            bool apart = true;
            for (unsigned m = 0; m < record_format::member_count && apart; ++m) {
                int &i = slot[name_slot(record_format::members[m].name, s)];
                apart = i == -1;
                i = static_cast<int>(m);
            }
            if (apart) {
                seed = s;
                return;
            }
        }
    }

    const record_format::member_name *find(std::string_view name) const
    {
        if (name.empty())
            return nullptr;
        const int i = slot[name_slot(name, seed)];
        if (i < 0 || name.size() != length[i] ||
            std::memcmp(name.data(), record_format::members[i].name, name.size()) != 0)
            return nullptr;
        return &record_format::members[i];
    }
};
constexpr member_table member_names;
static_assert(member_names.seed != 0, "no seed keeps the members' slots apart");

// Where the plain bytes from p end: eight at a time while none of the
// eight is a quote, a backslash or outside printable ASCII (each test is
// exact as to whether any byte of the word is one it names), then byte by
// byte.
const char *plain_run(const char *p, const char *end)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    while (end - p >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        const std::uint64_t below_space = (w - ' ' * ones) & ~w & highs;
        const std::uint64_t above_tilde = ((w + ones) | w) & highs;
        if ((below_space | above_tilde | zero(w ^ ('"' * ones)) | zero(w ^ ('\\' * ones))) != 0)
            break;
        p += 8;
    }
    while (p < end && plain_byte[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

struct scanner {
    const char *p;
    const char *end;

    void space()
    {
        // kesta writes no space: the first test settles most calls.
        while (p < end && static_cast<unsigned char>(*p) <= ' ' &&
               (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }

    bool sign(char c)
    {
        space();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    bool word(std::string_view w)
    {
        // The length is compared first so that the view does not run past end. On a mismatch p
        // stays put, which lets boolean try "false" after "true". What follows the word is not
        // looked at: in nullx the x is caught when the next comma or bracket is wanted.
        if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w)
            return false;
        p += w.size();
        return true;
    }

    // A text of printable ASCII, no escape: its bytes are its value.
    bool text(std::string_view *value)
    {
        space();
        if (p == end || *p != '"')
            return false;
        const char *start = ++p;
        p = plain_run(p, end);
        if (p == end || *p != '"')
            return false;
        *value = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    }

    // A whole number as JSON writes it, up to 18 digits: no fraction, no
    // exponent, no leading zero.
    bool integer(long long *value)
    {
        space();
        const bool negative = p < end && *p == '-';
        if (negative)
            ++p;
        if (p == end || *p < '0' || *p > '9')
            return false;
        long long n = 0;
        if (*p == '0') {
            ++p;
        } else {
            int digits = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                // Eighteen digits reach at most 999999999999999999, below LLONG_MAX, so the sum
                // cannot overflow. A nineteenth digit ends the scan even where the number would
                // fit.
                if (++digits > 18)
                    return false;
                n = n * 10 + (*p++ - '0');
            }
        }
        // 012 stops here: the 0 was taken alone and a digit follows. 1.5 and 1e3 stop here too, as
        // p rests on the point or the e.
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')))
            return false;
        *value = negative ? -n : n;
        return true;
    }

    bool integer_in(long long *value, long long low, long long high)
    {
        return integer(value) && *value >= low && *value <= high;
    }

    bool null()
    {
        space();
        return word("null");
    }

    bool boolean(bool *value)
    {
        space();
        if (word("true")) {
            *value = true;
            return true;
        }
        if (word("false")) {
            *value = false;
            return true;
        }
        return false;
    }

    bool text_or_null(bool *has, std::string_view *value)
    {
        // On null *value keeps what it held, so *has must be tested before the text is used.
        space();
        if (p < end && *p == 'n') {
            *has = false;
            return null();
        }
        *has = true;
        return text(value);
    }

    // {"name": value, ...}: member(name) reads each value.
    template <typename Member> bool object(Member member)
    {
        if (!sign('{'))
            return false;
        if (sign('}'))
            return true;
        // member must consume exactly one value, as the next byte wanted is a comma or the closing
        // brace. A trailing comma fails, because after it text looks for another name and finds
        // the brace.
        do {
            std::string_view name;
            if (!text(&name) || !sign(':') || !member(name))
                return false;
        } while (sign(','));
        return sign('}');
    }

    template <typename Element> bool array(Element element)
    {
        if (!sign('['))
            return false;
        if (sign(']'))
            return true;
        do {
            if (!element())
                return false;
        } while (sign(','));
        return sign(']');
    }

    // Any value in the plain forms, for members the figures do not read.
    bool value(int depth)
    {
        space();
        // The depth test bounds the recursion, and so the stack, for a line of many opening
        // brackets.
        if (p == end || depth > deepest)
            return false;
        std::string_view s;
        long long n = 0;
        bool b = false;
        switch (*p) {
        case '"':
            return text(&s);
        case '{':
            return object([this, depth](std::string_view) { return value(depth + 1); });
        case '[':
            return array([this, depth] { return value(depth + 1); });
        case 'n':
            return null();
        case 't':
        case 'f':
            return boolean(&b);
        default:
            return integer(&n);
        }
    }

    // A value in the plain forms, its bytes in *text.
    bool value_text(int depth, std::string_view *text)
    {
        space();
        const char *start = p;
        if (!value(depth))
            return false;
        *text = std::string_view(start, static_cast<std::size_t>(p - start));
        return true;
    }

    // The value again as a JSON library that keeps an object's members by
    // name writes it: no spaces, the members in the order of their names,
    // the last of a name given twice.
    bool json_text(int depth, std::string *out)
    {
        space();
        if (p == end || depth > deepest)
            return false;
        if (*p == '{') {
            std::map<std::string_view, std::string> by_name;
            if (!object([&](std::string_view name) {
                    std::string v;
                    if (!json_text(depth + 1, &v))
                        return false;
                    by_name[name] = std::move(v);
                    return true;
                }))
                return false;
            out->append(1, '{');
            for (const auto &[name, v] : by_name)
                out->append(out->back() == '{' ? "\"" : ",\"").append(name).append("\":").append(v);
            out->append(1, '}');
            return true;
        }
        if (*p == '[') {
            out->append(1, '[');
            if (!array([&] {
                    if (out->back() != '[')
                        out->append(1, ',');
                    return json_text(depth + 1, out);
                }))
                return false;
            out->append(1, ']');
            return true;
        }
        // A number as its value writes it ("-0" is 0); a text, true, false
        // and null as they stand.
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
            long long n = 0;
            if (!integer(&n))
                return false;
            out->append(std::to_string(n));
            return true;
        }
        std::string_view t;
        if (!value_text(depth, &t))
            return false;
        out->append(t);
        return true;
    }

    bool is(char c)
    {
        space();
        return p < end && *p == c;
    }
};

// A value the scanner took, as json_text writes it; "null" when missing.
std::string json_text(std::string_view value)
{
    if (value.empty())
        return "null";
    scanner s{value.data(), value.data() + value.size()};
    std::string text;
    s.json_text(0, &text);
    return text;
}

// A member of a simple shape as read.
struct scanned {
    std::string_view text;
    long long number = 0;
    bool flag = false;
    bool given = false; // not null
    ::verdict kind = ::verdict::pass;
};

void keep_given(const scanned &v, bool *has, std::string_view *text)
{
    *has = v.given;
    if (v.given)
        *text = v.text;
}

// The facts a member of a simple shape gives, for those the readers keep.
void keep(record_format::member m, const scanned &v, record_facts *f)
{
    using record_format::member;
    switch (m) {
    case member::host:
        f->host = v.text;
        break;
    case member::run:
        f->run = v.text;
        break;
    case member::port:
        f->port = v.text;
        break;
    case member::id:
        f->has_id = true;
        f->id = v.text;
        break;
    case member::started:
        f->started = v.text;
        break;
    case member::ended:
        f->ended = v.text;
        break;
    case member::verdict:
        f->verdict = v.text;
        f->kind = v.kind;
        break;
    case member::pass:
        f->pass = v.number;
        break;
    case member::module_id:
        f->module_id = v.number;
        break;
    case member::software_version:
        f->software_version = v.number;
        break;
    case member::opened:
        f->opened = v.flag;
        break;
    case member::serial:
        keep_given(v, &f->has_serial, &f->serial);
        break;
    case member::operator_name:
        keep_given(v, &f->has_operator, &f->operator_name);
        break;
    case member::station:
        keep_given(v, &f->has_station, &f->station);
        break;
    case member::batch:
        keep_given(v, &f->has_batch, &f->batch);
        break;
    case member::duration_ms:
        f->has_duration = true;
        f->duration_ms = v.number;
        break;
    case member::socket:
        f->has_socket = v.given;
        if (v.given)
            f->socket = v.number;
        break;
    default:
        break;
    }
}

// A bit for each member seen, in record_format::members' order, so a member
// given twice is left to the full parse.
using record_format::member;

constexpr std::uint32_t bit_of(member m)
{
    // The bit comes from the enumerator's value: format gives 1, kesta 2, host 4.
    return 1u << static_cast<unsigned>(m);
}

constexpr std::uint32_t required_members()
{
    std::uint32_t bits = 0;
    for (const record_format::member_name &m : record_format::members)
        if (!m.newer)
            bits |= bit_of(m.id);
    return bits;
}

constexpr std::uint32_t required = required_members();
// Shifting a 32-bit value by 32 or more is undefined, so a longer member list needs a wider type
// for seen and required.
static_assert(record_format::member_count <= 32, "one bit a member");

struct record_scan {
    scanner s;
    record_facts &f;
    bool whole; // each check kept whole too
    std::uint32_t seen = 0;

    bool once(std::uint32_t bit)
    {
        // Without this, a second "failures" list would add its texts to those of the first.
        if ((seen & bit) != 0)
            return false;
        seen |= bit;
        return true;
    }

    // The members read inside one nested object, a bit each, as seen above.
    unsigned inner = 0;

    bool inner_once(unsigned bit)
    {
        if ((inner & bit) != 0)
            return false;
        inner |= bit;
        return true;
    }

    bool analogue()
    {
        inner = 0;
        return s.object([this](std::string_view name) {
            if (!is_word(name, key::a0))
                return s.value(1);
            return inner_once(1) &&
                   s.integer_in(&f.a0, record_format::lowest_a0, record_format::highest_a0);
        }) && inner == 1;
    }

    bool limits()
    {
        if (s.is('n')) {
            f.has_limits = false;
            return s.null();
        }
        f.has_limits = true;
        inner = 0;
        return s.object([this](std::string_view name) {
            const bool is_low = is_word(name, key::low);
            if (!is_low && !is_word(name, key::high))
                return s.value(1);
            return inner_once(is_low ? 1 : 2) &&
                   s.integer_in(is_low ? &f.low : &f.high, record_format::lowest_a0,
                                record_format::highest_a0);
        }) && inner == 3;
    }

    bool checks()
    {
        f.has_checks = true;
        return s.array([this] {
            std::string_view name;
            std::string_view result;
            std::string_view expected;
            std::string_view got;
            long long ms = 0;
            inner = 0;
            const bool ok = s.object([&](std::string_view member) {
                // Its time, in records that carry one.
                if (is_word(member, key::check_ms))
                    return inner_once(4) && s.integer_in(&ms, 0, LLONG_MAX);
                if (is_word(member, key::check_expected) || is_word(member, key::check_got))
                    return s.value_text(1, is_word(member, key::check_got) ? &got : &expected);
                const bool is_name = is_word(member, key::check_name);
                if (!is_name && !is_word(member, key::check_result))
                    return s.value(1);
                return inner_once(is_name ? 1 : 2) && s.text(is_name ? &name : &result);
            });
            if (!ok || (inner & 3) != 3)
                return false;
            if (is_word(result, record_format::check_result::fail))
                f.failed_checks.push_back(name);
            else if (is_word(result, record_format::check_result::pass))
                f.passed_checks.push_back(name);
            if (whole)
                f.whole_checks.push_back(
                    {name, result, json_text(expected), json_text(got), (inner & 4) != 0, ms});
            return is_word(result, record_format::check_result::pass) ||
                   is_word(result, record_format::check_result::fail);
        });
    }

    // A member of a simple shape: its value in v.
    bool simple(record_shape shape, scanned *v)
    {
        switch (shape) {
        case record_shape::tag:
            return s.text(&v->text) && v->text == record_format::format_tag;
        case record_shape::text:
            return s.text(&v->text);
        case record_shape::time:
            return s.text(&v->text) && is_record_time(v->text);
        case record_shape::count:
            return s.integer_in(&v->number, 1, INT_MAX);
        case record_shape::int32:
            return s.integer_in(&v->number, INT_MIN, INT_MAX);
        case record_shape::whole:
            return s.integer_in(&v->number, 0, LLONG_MAX);
        case record_shape::boolean:
            return s.boolean(&v->flag);
        case record_shape::text_or_null:
            return s.text_or_null(&v->given, &v->text);
        case record_shape::count_or_null:
            if (s.is('n')) {
                v->given = false;
                return s.null();
            }
            v->given = true;
            return s.integer_in(&v->number, 1, INT_MAX);
        case record_shape::object:
            return s.is('{') && s.value(0);
        case record_shape::array:
            return s.is('[') && s.value(0);
        case record_shape::verdict:
            return s.text(&v->text) && verdict_of_word(v->text, &v->kind);
        default:
            return false;
        }
    }

    bool member(std::string_view name)
    {
        const record_format::member_name *known = member_names.find(name);
        if (known == nullptr)
            return s.value(1);
        if (!once(bit_of(known->id)))
            return false;
        switch (known->shape) {
        case record_shape::analogue:
            return analogue();
        case record_shape::limits:
            return limits();
        case record_shape::checks:
            return checks();
        case record_shape::texts:
            return s.array([this] {
                std::string_view text;
                if (!s.text(&text))
                    return false;
                f.failures.push_back(text);
                return true;
            });
        default:
            break;
        }
        scanned v;
        if (!simple(known->shape, &v))
            return false;
        keep(known->id, v, &f);
        return true;
    }
};

} // namespace

bool scan_record(std::string_view line, record_facts *facts, bool whole_checks)
{
    record_facts &f = *facts;
    f.has_station = f.has_serial = f.has_operator = f.has_limits = f.has_duration = f.has_checks =
        false;
    f.has_socket = f.has_batch = f.has_id = false;
    // No text of an earlier line's is left for a member this line lacks.
    f.host = f.run = f.started = f.ended = f.verdict = f.station = f.serial = f.operator_name =
        f.batch = f.port = f.id = std::string_view();
    f.whole_checks.clear();
    f.failures.clear();
    f.failed_checks.clear();
    f.passed_checks.clear();
    record_scan r{{line.data(), line.data() + line.size()}, f, whole_checks};
    if (!r.s.object([&r](std::string_view name) { return r.member(name); }))
        return false;
    r.s.space();
    return r.s.p == r.s.end && (r.seen & required) == required;
}

void keep_texts(record_facts *facts, std::string *store)
{
    record_facts &f = *facts;
    // Each text of the facts, to visit.
    const auto each = [&f](auto &&visit) {
        for (std::string_view *t : {&f.host, &f.run, &f.started, &f.ended, &f.verdict, &f.station,
                                    &f.serial, &f.operator_name, &f.batch, &f.port, &f.id})
            visit(*t);
        for (std::vector<std::string_view> *l : {&f.failures, &f.failed_checks, &f.passed_checks})
            for (std::string_view &t : *l)
                visit(t);
        for (check_read &c : f.whole_checks) {
            visit(c.name);
            visit(c.result);
        }
    };
    std::size_t size = 0;
    each([&size](const std::string_view &t) { size += t.size(); });
    store->clear();
    // Room for all first, so no view into it moves.
    store->reserve(size);
    each([store](std::string_view &t) {
        const std::size_t at = store->size();
        store->append(t.data(), t.size());
        t = std::string_view(store->data() + at, t.size());
    });
}

bool is_record_time(std::string_view text)
{
    // A d stands for a digit and any other character for itself. Shape alone is judged, not the
    // calendar.
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    // sizeof counts the closing zero byte, so the length wanted is 24. Testing it first also keeps
    // shape[i] within bounds in the loop.
    if (text.size() != sizeof shape - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}
