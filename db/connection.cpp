#include "connection.h"

#include "fnv1a.h"
#include "spool.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct attribute {
    std::string key;
    // The value as read: outer braces taken off and "}}" made one brace.
    std::string value;
    std::size_t begin = 0; // where "KEY=VALUE" starts in the string
    std::size_t end = 0;   // one past its last character (before any ';')
};

// The words for text that is no KEY=VALUE where an attribute should start:
// the previous key named, nothing of the text quoted (an unbraced ';' or an
// unescaped '}' in a password leaves the password's end there).
std::string not_a_pair(const std::vector<attribute> &before)
{
    if (before.empty())
        return "the string does not begin with KEY=VALUE";
    return "the text after the value of " + before.back().key +
           " is not KEY=VALUE (a value holding ';' is written in braces, a '}' inside them as "
           "'}}')";
}

// The attributes as a driver manager reads them: KEY=VALUE pairs split at
// ';', a VALUE in braces running to its closing brace ("}}" is a brace).
// -1 with what is wrong when the string does not read that way.
int split(const std::string &text, std::vector<attribute> *out, std::string *why)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ';' || text[i] == ' ') {
            ++i;
            continue;
        }
        attribute a;
        a.begin = i;
        const std::size_t equals = text.find('=', i);
        const std::size_t semi = text.find(';', i);
        if (equals == std::string::npos || (semi != std::string::npos && semi < equals)) {
            *why = not_a_pair(*out);
            return -1;
        }
        a.key = text.substr(i, equals - i);
        while (!a.key.empty() && a.key.back() == ' ')
            a.key.pop_back();
        if (a.key.empty()) {
            *why = "an attribute without a name";
            return -1;
        }
        i = equals + 1;
        if (i < text.size() && text[i] == '{') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    *why = "the value of " + a.key + " has no closing brace";
                    return -1;
                }
                if (text[i] == '}') {
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        a.value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                a.value += text[i++];
            }
            a.end = i;
            while (i < text.size() && text[i] == ' ')
                ++i;
            if (i < text.size() && text[i] != ';') {
                out->push_back(a);
                *why = not_a_pair(*out);
                return -1;
            }
        } else {
            const std::size_t stop = text.find(';', i);
            a.value = text.substr(i, stop == std::string::npos ? stop : stop - i);
            i = stop == std::string::npos ? text.size() : stop;
            a.end = i;
        }
        out->push_back(a);
    }
    return 0;
}

bool is_secret_key(const std::string &key)
{
    std::string k;
    for (const char c : key)
        k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k == "pwd" || k == "password";
}

// The attributes, or none when the string does not split.
std::vector<attribute> attributes(const std::string &text)
{
    std::vector<attribute> list;
    std::string why;
    // split may have stored attributes before it met the fault. Left in, they would pass for the
    // whole string and keep masked() from its raw search.
    if (split(text, &list, &why) != 0)
        list.clear();
    return list;
}

// A value as the string must hold it: in braces when it holds what would
// end or open one, a brace inside doubled.
std::string written_value(const std::string &value)
{
    if (value.find_first_of(";{} ") == std::string::npos && !value.empty())
        return value;
    std::string braced = "{";
    for (const char c : value)
        braced += c == '}' ? std::string("}}") : std::string(1, c);
    return braced + "}";
}

} // namespace

int connection_from_argument(const std::string &arg, std::string *text, std::string *note,
                             std::string *why)
{
    *text = arg;
    note->clear();
    if (!arg.empty() && arg[0] == '@') {
        const std::string path = arg.substr(1);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            *why = path + " is a directory, not a file holding the connection string";
            return -1;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            *why = "cannot read " + path;
            return -1;
        }
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        *text = line;
        if (readable_by_others(path))
            *note = path + " can be read by other users";
    }
    if (text->empty()) {
        *why = "the connection string is empty";
        return -1;
    }
    const char *password = std::getenv("KESTA_DB_PASSWORD");
    if (password != nullptr && *password != '\0' && connection_secrets(*text).empty()) {
        std::string braced;
        for (const char *p = password; *p != '\0'; ++p)
            braced += *p == '}' ? std::string("}}") : std::string(1, *p);
        if (text->back() != ';')
            *text += ';';
        *text += "PWD={" + braced + "}";
    }
    return 0;
}

std::vector<std::string> connection_secrets(const std::string &text)
{
    std::vector<std::string> secrets;
    for (const attribute &a : attributes(text))
        if (is_secret_key(a.key) && !a.value.empty())
            secrets.push_back(a.value);
    return secrets;
}

std::string shown_connection(const std::string &text)
{
    const std::vector<attribute> list = attributes(text);
    if (list.empty())
        return "(a connection string that does not read)";
    std::string shown;
    for (const attribute &a : list)
        shown.append(shown.empty() ? "" : ";")
            .append(a.key)
            .append("=")
            .append(is_secret_key(a.key) ? "***" : written_value(a.value));
    return shown;
}

std::string masked(const std::string &message, const std::string &text)
{
    std::string out = message;
    std::vector<std::string> secrets;
    // Each secret as the driver read it and as the string holds it.
    for (const attribute &a : attributes(text))
        if (is_secret_key(a.key) && !a.value.empty()) {
            secrets.push_back(a.value);
            secrets.push_back(text.substr(a.begin, a.end - a.begin));
            const std::size_t equals = secrets.back().find('=');
            secrets.back().erase(0, equals + 1);
        }
    if (secrets.empty() && attributes(text).empty()) {
        // A string that does not split: whatever follows a password's '='
        // up to the next ';' is taken for the password.
        std::string lower;
        for (const char c : text)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char *name : {"pwd=", "password="}) {
            for (std::size_t at = lower.find(name); at != std::string::npos;
                 at = lower.find(name, at + 1)) {
                const std::size_t from = at + std::char_traits<char>::length(name);
                const std::size_t to = text.find(';', from);
                const std::string value =
                    text.substr(from, to == std::string::npos ? to : to - from);
                if (!value.empty())
                    secrets.push_back(value);
            }
        }
    }
    // The longest first, so a braced form is hidden whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    // A password stands in a message as a word of its own: a short one is
    // not looked for inside other words ("x" in "expired").
    const auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    for (const std::string &secret : secrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = out.find(secret); at != std::string::npos;) {
            const std::size_t end = at + secret.size();
            const bool alone =
                (at == 0 || !word_char(out[at - 1]) || !word_char(secret.front())) &&
                (end >= out.size() || !word_char(out[end]) || !word_char(secret.back()));
            if (alone || secret.size() >= 6) {
                out.replace(at, secret.size(), "***");
                at = out.find(secret, at + 3);
            } else {
                at = out.find(secret, at + 1);
            }
        }
    }
    return out;
}

std::string connection_key(const std::string &text)
{
    std::string kept;
    const std::vector<attribute> list = attributes(text);
    if (list.empty()) {
        kept = masked(text, text);
    } else {
        for (const attribute &a : list)
            if (!is_secret_key(a.key))
                kept += text.substr(a.begin, a.end - a.begin) + ";";
    }
    return fnv1a_hex(kept);
}

std::string connection_syntax_error(const std::string &text)
{
    std::vector<attribute> list;
    std::string why;
    if (split(text, &list, &why) != 0)
        return why;
    // A string of nothing but ';' and spaces splits without a fault, yet names nothing.
    if (list.empty())
        return "no attributes";
    return "";
}
