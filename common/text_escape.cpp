#include "text_escape.h"

#include <cstdio>

std::string shown_text(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    char code[8];
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            // U+0080..U+009F: C1 controls, CSI (U+009B) among them.
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(s[++i]));
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string html_text(std::string_view s)
{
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
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        text.insert(0, 1, '\'');
    // ';' too: spreadsheets in many locales split on it.
    const bool quoted = text.find_first_of(",;\"") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}
