// The listing itself, shared by every platform: order and wording.
#include "port_list.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A run of digits starting at i, leading zeros dropped for comparing.
std::string_view number_at(std::string_view s, std::size_t &i)
{
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    std::string_view run = s.substr(start, i - start);
    while (run.size() > 1 && run.front() == '0')
        run.remove_prefix(1);
    return run;
}

// The length of the well-formed UTF-8 sequence at s[i] that is no C1
// control, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    const auto at = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range, narrower after some leads
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        low = lead == 0xc2 ? 0xa0 : 0x80; // U+0080..U+009F are controls
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || i + length > s.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = i + 2; k < i + length; ++k)
        if (at(k) < 0x80 || at(k) > 0xbf)
            return 0;
    return length;
}

// The listing shows what devices and processes call themselves, which a
// terminal must not take as its own commands: control bytes and bytes that
// are not UTF-8 become \xNN. Backslashes stay, for Windows' device names.
std::string shown(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : utf8_length(text, i);
        if (c < 0x20 || c == 0x7f || length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace

bool port_name_before(const std::string &a, const std::string &b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::string_view x = number_at(a, i);
            const std::string_view y = number_at(b, j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Equal as numbers (COM01 and COM1): plain order keeps the listing stable.
    return a < b;
}

std::string describe_port(const port_info &port)
{
    std::vector<std::string> parts;
    if (!port.usb_id.empty()) {
        std::string usb = "USB " + port.usb_id;
        if (!port.maker.empty())
            usb += " " + port.maker;
        if (!port.product.empty())
            usb += " " + port.product;
        parts.push_back(usb);
    } else if (!port.other.empty()) {
        parts.push_back(port.other);
    }
    if (!port.serial.empty())
        parts.push_back("serial " + port.serial);
    for (const std::string &alias : port.aliases)
        parts.push_back(alias);
    if (!port.latency.empty())
        parts.push_back(port.latency);

    std::string line = port.name;
    for (std::size_t k = 0; k < parts.size(); ++k)
        line += (k == 0 ? "  " : ", ") + parts[k];
    if (!port.status.empty())
        line += "  -- " + port.status;
    return shown(line);
}

int list_ports(const std::string &root)
{
    return list_ports(root, this_user());
}

int list_ports(const std::string &root, const port_user &user)
{
    std::vector<port_info> ports = find_ports(root, user);
    std::stable_sort(ports.begin(), ports.end(), [](const port_info &a, const port_info &b) {
        return port_name_before(a.name, b.name);
    });
    if (ports.empty())
        std::printf("No serial ports found.\n");
    for (const port_info &port : ports)
        std::printf("%s\n", describe_port(port).c_str());
    std::fflush(stdout);
    return 0;
}
