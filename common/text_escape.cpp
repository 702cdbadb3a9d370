#include "text_escape.h"

#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

void add_hex(std::string *out, unsigned char byte, bool capitals)
{
    char code[8];
    std::snprintf(code, sizeof code, capitals ? "\\x%02X" : "\\x%02x", byte);
    *out += code;
}

// C0 and DEL are always written out. every: C1, bytes that are not UTF-8
// and the backslash too, in small hex digits; else capitals and the rest
// as it is.
std::string escaped(std::string_view s, bool every)
{
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t length = 0;
        const std::uint32_t c = utf8_decode(s, at, &length);
        const auto byte = static_cast<unsigned char>(s[at]);
        if (length == 0 || c < 0x20 || c == 0x7f) {
            // A byte that is not UTF-8 is written out too: a lone 0x9b is
            // CSI to many terminals.
            if (length == 0 && !every)
                out += s[at];
            else
                add_hex(&out, byte, !every);
            ++at;
            continue;
        }
        if (every && ((c >= 0x80 && c <= 0x9f) || is_bidi_control(c))) {
            // U+0080..U+009F: C1 controls, CSI (U+009B) among them; the
            // bidi controls, that would reorder what is shown after them.
            char code[12];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out += code;
        } else if (every && c == '\\') {
            out += "\\\\";
        } else {
            out.append(s.substr(at, length));
        }
        at += length;
    }
    return out;
}

} // namespace

std::string shown_text(std::string_view s)
{
    return escaped(s, true);
}

std::string shown_controls(std::string_view s)
{
    return escaped(s, false);
}

std::string shown_name(std::string_view s)
{
    std::string shown = escaped(s, true);
    // Every escape but a backslash's adds more than one byte per byte.
    const auto backslashes = static_cast<std::size_t>(std::count(s.begin(), s.end(), '\\'));
    return shown.size() == s.size() + backslashes ? std::string(s) : shown;
}

std::string html_text(std::string_view s)
{
    // Controls go first, while the text is still plain; html_entities alone leaves them as they
    // are.
    return html_entities(shown_text(s));
}

std::string html_entities(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string csv_field(std::string_view s)
{
    std::string text = shown_text(s);
    // A spreadsheet may take such a cell for a formula; the apostrophe makes it text, so -5
    // becomes '-5.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        text.insert(0, 1, '\'');
    // ';' too: spreadsheets in many locales split on it.
    const bool quoted = text.find_first_of(",;\"") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    // Line breaks need no test, as shown_text has already written them as \x0a or \x0d.
    if (!quoted)
        return text;
    std::string out = "\"";
    // Inside quotes a quote is doubled: a"b becomes "a""b".
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}
