#include "record_read.h"

#include "record_format.h"

#include <climits>
#include <cstdint>

namespace {

namespace key = record_format::key;
namespace verdict = record_format::verdict;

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

bool is_time(std::string_view s)
{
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

// The members a record must have, and the newer ones it may have: a bit
// each, so a member given twice is left to the full parse.
enum member : std::uint32_t {
    m_format = 1u << 0,
    m_kesta = 1u << 1,
    m_host = 1u << 2,
    m_run = 1u << 3,
    m_pass = 1u << 4,
    m_port = 1u << 5,
    m_device = 1u << 6,
    m_started = 1u << 7,
    m_ended = 1u << 8,
    m_opened = 1u << 9,
    m_error = 1u << 10,
    m_module_id = 1u << 11,
    m_software_version = 1u << 12,
    m_directions = 1u << 13,
    m_patterns = 1u << 14,
    m_analogue = 1u << 15,
    m_led = 1u << 16,
    m_answer = 1u << 17,
    m_failures = 1u << 18,
    m_verdict = 1u << 19,
    m_serial = 1u << 20,
    m_operator = 1u << 21,
    m_station = 1u << 22,
    m_a0_limits = 1u << 23,
    m_duration_ms = 1u << 24,
    m_checks = 1u << 25,
};

constexpr std::uint32_t required = (1u << 20) - 1;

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
                const bool is_name = member == key::check_name;
                if (!is_name && member != key::check_result)
                    return s.value(1);
                return inner_once(is_name ? 1 : 2) && s.text(is_name ? &name : &result);
            });
            if (!ok || inner != 3)
                return false;
            if (result == record_format::check_result::fail)
                f.failed_checks.push_back(name);
            return result == record_format::check_result::pass ||
                   result == record_format::check_result::fail;
        });
    }

    bool member(std::string_view name)
    {
        struct known {
            const char *name;
            std::uint32_t bit;
        };
        static const known members[] = {
            {key::format, m_format},
            {key::kesta, m_kesta},
            {key::host, m_host},
            {key::run, m_run},
            {key::pass, m_pass},
            {key::port, m_port},
            {key::device, m_device},
            {key::started, m_started},
            {key::ended, m_ended},
            {key::opened, m_opened},
            {key::error, m_error},
            {key::module_id, m_module_id},
            {key::software_version, m_software_version},
            {key::directions, m_directions},
            {key::patterns, m_patterns},
            {key::analogue, m_analogue},
            {key::led, m_led},
            {key::answer, m_answer},
            {key::failures, m_failures},
            {key::verdict, m_verdict},
            {key::serial, m_serial},
            {key::operator_name, m_operator},
            {key::station, m_station},
            {key::a0_limits, m_a0_limits},
            {key::duration_ms, m_duration_ms},
            {key::checks, m_checks},
        };
        std::uint32_t bit = 0;
        for (const known &k : members)
            if (name == k.name) {
                bit = k.bit;
                break;
            }
        if (bit == 0)
            return s.value(1);
        if (!once(bit))
            return false;
        std::string_view v;
        bool has = false;
        switch (bit) {
        case m_format:
            return s.text(&v) && v == record_format::format_tag;
        case m_kesta:
        case m_run:
        case m_port:
        case m_device:
            return any_text();
        case m_host:
            return s.text(&f.host);
        case m_pass:
            return s.integer_in(&f.pass, 1, INT_MAX);
        case m_started:
            return s.text(&f.started) && is_time(f.started);
        case m_ended:
            return s.text(&f.ended) && is_time(f.ended);
        case m_opened:
            return s.boolean(&f.opened);
        case m_error:
        case m_answer:
        case m_operator:
            return s.text_or_null(&has, &v);
        case m_module_id:
            return s.integer_in(&f.module_id, INT_MIN, INT_MAX);
        case m_software_version:
            return s.integer_in(&f.software_version, INT_MIN, INT_MAX);
        case m_directions:
        case m_led:
            return s.is('{') && s.value(0);
        case m_patterns:
            return s.is('[') && s.value(0);
        case m_analogue:
            return analogue();
        case m_failures:
            return s.array([this] {
                std::string_view text;
                if (!s.text(&text))
                    return false;
                f.failures.push_back(text);
                return true;
            });
        case m_verdict:
            return s.text(&f.verdict) &&
                   (f.verdict == verdict::pass || f.verdict == verdict::fail ||
                    f.verdict == verdict::not_opened || f.verdict == verdict::interrupted);
        case m_serial:
            return s.text_or_null(&f.has_serial, &f.serial);
        case m_station:
            return s.text_or_null(&f.has_station, &f.station);
        case m_a0_limits:
            return limits();
        case m_duration_ms:
            f.has_duration = true;
            return s.integer_in(&f.duration_ms, 0, LLONG_MAX);
        case m_checks:
            return checks();
        default:
            return false;
        }
    }
};

} // namespace

bool scan_record(std::string_view line, record_facts *facts)
{
    record_facts &f = *facts;
    f.has_station = f.has_serial = f.has_limits = f.has_duration = f.has_checks = false;
    f.failures.clear();
    f.failed_checks.clear();
    record_scan r{{line.data(), line.data() + line.size()}, f};
    if (!r.s.object([&r](std::string_view name) { return r.member(name); }))
        return false;
    r.s.space();
    return r.s.p == r.s.end && (r.seen & required) == required;
}
