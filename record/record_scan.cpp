#include "record_read.h"

#include "record_format.h"

#include <climits>
#include <cstdint>

namespace {

namespace key = record_format::key;

// Nesting deeper than this is left to the full parse.
constexpr int deepest = 32;

struct scanner {
    const char *p;
    const char *end;

    void space()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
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
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                *value = std::string_view(start, static_cast<std::size_t>(p - start));
                ++p;
                return true;
            }
            if (c < 0x20 || c >= 0x7f || c == '\\')
                return false;
            ++p;
        }
        return false;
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
                if (++digits > 18)
                    return false;
                n = n * 10 + (*p++ - '0');
            }
        }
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

    bool is(char c)
    {
        space();
        return p < end && *p == c;
    }
};

// A bit for each member seen, in record_format::members' order, so a member
// given twice is left to the full parse.
using record_format::member;

constexpr std::uint32_t bit_of(member m)
{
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
static_assert(record_format::member_count <= 32, "one bit a member");

struct record_scan {
    scanner s;
    record_facts &f;
    std::uint32_t seen = 0;

    bool once(std::uint32_t bit)
    {
        if ((seen & bit) != 0)
            return false;
        seen |= bit;
        return true;
    }

    bool any_text()
    {
        std::string_view v;
        return s.text(&v);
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
            if (name != key::a0)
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
            const bool is_low = name == key::low;
            if (!is_low && name != key::high)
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
            inner = 0;
            const bool ok = s.object([&](std::string_view member) {
                // Its time, in records that carry one.
                if (member == key::check_ms) {
                    long long ms = 0;
                    return inner_once(4) && s.integer_in(&ms, 0, LLONG_MAX);
                }
                const bool is_name = member == key::check_name;
                if (!is_name && member != key::check_result)
                    return s.value(1);
                return inner_once(is_name ? 1 : 2) && s.text(is_name ? &name : &result);
            });
            if (!ok || (inner & 3) != 3)
                return false;
            if (result == record_format::check_result::fail)
                f.failed_checks.push_back(name);
            else if (result == record_format::check_result::pass)
                f.passed_checks.push_back(name);
            return result == record_format::check_result::pass ||
                   result == record_format::check_result::fail;
        });
    }

    bool socket()
    {
        if (s.is('n')) {
            f.has_socket = false;
            return s.null();
        }
        f.has_socket = true;
        return s.integer_in(&f.socket, 1, INT_MAX);
    }

    bool member(std::string_view name)
    {
        const record_format::member_name *known = nullptr;
        for (const record_format::member_name &m : record_format::members)
            if (name == m.name) {
                known = &m;
                break;
            }
        if (known == nullptr)
            return s.value(1);
        if (!once(bit_of(known->id)))
            return false;
        std::string_view v;
        bool has = false;
        switch (known->id) {
        case member::format:
            return s.text(&v) && v == record_format::format_tag;
        case member::run:
            return s.text(&f.run);
        case member::kesta:
        case member::port:
        case member::device:
        case member::id:
            return any_text();
        case member::host:
            return s.text(&f.host);
        case member::pass:
            return s.integer_in(&f.pass, 1, INT_MAX);
        case member::started:
            return s.text(&f.started) && is_record_time(f.started);
        case member::ended:
            return s.text(&f.ended) && is_record_time(f.ended);
        case member::opened:
            return s.boolean(&f.opened);
        case member::error:
        case member::answer:
            return s.text_or_null(&has, &v);
        case member::operator_name:
            return s.text_or_null(&f.has_operator, &f.operator_name);
        case member::module_id:
            return s.integer_in(&f.module_id, INT_MIN, INT_MAX);
        case member::software_version:
            return s.integer_in(&f.software_version, INT_MIN, INT_MAX);
        case member::directions:
        case member::led:
            return s.is('{') && s.value(0);
        case member::patterns:
            return s.is('[') && s.value(0);
        case member::analogue:
            return analogue();
        case member::failures:
            return s.array([this] {
                std::string_view text;
                if (!s.text(&text))
                    return false;
                f.failures.push_back(text);
                return true;
            });
        case member::verdict:
            return s.text(&f.verdict) && verdict_of_word(f.verdict, &f.kind);
        case member::serial:
            return s.text_or_null(&f.has_serial, &f.serial);
        case member::station:
            return s.text_or_null(&f.has_station, &f.station);
        case member::a0_limits:
            return limits();
        case member::duration_ms:
            f.has_duration = true;
            return s.integer_in(&f.duration_ms, 0, LLONG_MAX);
        case member::checks:
            return checks();
        case member::socket:
            return socket();
        case member::batch:
            return s.text_or_null(&f.has_batch, &f.batch);
        }
        return false;
    }
};

} // namespace

bool scan_record(std::string_view line, record_facts *facts)
{
    record_facts &f = *facts;
    f.has_station = f.has_serial = f.has_operator = f.has_limits = f.has_duration = f.has_checks =
        false;
    f.has_socket = f.has_batch = false;
    f.failures.clear();
    f.failed_checks.clear();
    f.passed_checks.clear();
    record_scan r{{line.data(), line.data() + line.size()}, f};
    if (!r.s.object([&r](std::string_view name) { return r.member(name); }))
        return false;
    r.s.space();
    return r.s.p == r.s.end && (r.seen & required) == required;
}

bool is_record_time(std::string_view text)
{
    static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != sizeof shape - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}
