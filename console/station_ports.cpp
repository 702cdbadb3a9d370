/*
 * Checks a station's port words by text and file lookups, without opening a device. Each word is
 * parsed and reduced to a key, then tested for being a port at all; those that pass are compared
 * with every word before them. Complaints collect in one string, so a single call reports all the
 * bad words.
 */
#include "station_ports.h"

#include "port_name.h"
#include "text_escape.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string lower_ascii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool names_a_port(const std::string &word, const port_address &address)
{
    // A slash, or a word port_device_path rewrites, is accepted without looking at the disk.
    if (is_network(address) || word.find_first_of("/\\") != std::string::npos ||
        port_device_path(word) != word)
        return true;
    std::error_code ignored;
    // symlink_status does not follow the link, so a bare name whose link dangles still counts.
    return fs::exists(fs::symlink_status(word, ignored));
}

// The device a port leads to, as two names of it give it alike: a network
// port by its host and port, a Windows device without its letter case.
std::string device_key(const port_address &address)
{
    if (is_network(address))
        return lower_ascii(address.host) + ":" + address.service;
    const std::string device = port_device(address);
    return device.rfind("\\\\.\\", 0) == 0 ? lower_ascii(device) : device;
}

bool same_device(const port_address &a, const std::string &a_key, const port_address &b,
                 const std::string &b_key)
{
    if (a_key == b_key)
        return true;
    if (is_network(a) || is_network(b))
        return false;
    std::error_code ignored;
    // Catches links that the keys miss; an error, such as a missing path, gives false.
    return fs::equivalent(a.typed, b.typed, ignored);
}

} // namespace

int check_station_ports(const std::vector<std::string> &ports, std::string *why)
{
    why->clear();
    std::vector<port_address> addresses;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const port_address address = parse_port_name(ports[i]);
        const std::string key = device_key(address);
        if (!names_a_port(ports[i], address)) {
            *why += "kesta: \"" + shown_text(ports[i]) +
                    "\" is not used (no file, COM name or network port has that name; a value "
                    "with spaces must be quoted)\n";
        } else {
            for (std::size_t j = 0; j < addresses.size(); ++j) {
                if (!same_device(addresses[j], keys[j], address, key))
                    continue;
                *why += "kesta: \"" + shown_text(ports[i]) + "\" (socket " + std::to_string(i + 1) +
                        ") is the port of socket " + std::to_string(j + 1) + " (\"" +
                        shown_text(ports[j]) + "\") again: a station takes each port once\n";
                break;
            }
        }
        // Refused words are stored too, keeping index j in step with ports[j] and the socket
        // number j + 1.
        addresses.push_back(address);
        keys.push_back(key);
    }
    return why->empty() ? 0 : -1;
}
