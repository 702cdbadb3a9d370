// Serial ports on Linux, from sysfs and udev's stable names.
//
// A port is a /sys/class/tty entry with a device behind it: the consoles,
// pseudo-terminals and virtual terminals have none. The serial core also
// keeps a slot for every legacy UART it may drive (ttyS0..ttyS31); a slot
// where no UART answered has type 0 and is left out, since opening it fails.
//
// Whether a port can be opened now is worked out without opening it: first
// whether the user may open its node (port_access_linux.cpp), then whether
// anything holds it (port_holders_linux.cpp). The kernel's console is never
// "free": what kesta sends there goes to the system's console
// (port_console_linux.cpp).
#include "port_list_linux.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// "free", or why the port would not open now.
std::string port_status(const std::string &root, const fs::path &tty, const std::string &name,
                        const port_user &user, const port_holders &held)
{
    struct stat st {};
    if (stat((root + name).c_str(), &st) != 0)
        return errno == ENOENT ? "no device node " + name
                               : "cannot look at " + name + ": " + std::strerror(errno);
    std::string problem = permission_problem(root, st, user);
    if (!problem.empty())
        return problem;
    std::string busy = holders_text(root, held, name, first_line(tty / "dev"), st);
    return busy.empty() ? "free" : busy;
}

} // namespace

port_user this_user()
{
    port_user user;
    user.uid = geteuid();
    user.groups.push_back(getegid());
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = getgroups(count, groups.data());
    for (int k = 0; k < got; ++k)
        user.groups.push_back(groups[static_cast<std::size_t>(k)]);
    return user;
}

std::vector<port_info> find_ports(const std::string &root, const port_user &user)
{
    std::vector<port_info> ports;
    std::error_code ec;
    const fs::path ttys = root + "/sys/class/tty";
    const fs::path top = fs::canonical(root + "/sys", ec);
    if (ec)
        return ports;
    const std::map<std::string, std::vector<std::string>> aliases = stable_names(root);
    const port_holders held = read_holders(root);
    const std::set<std::string> consoles = console_names(root);

    for (fs::directory_iterator it(ttys, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tty = it->path();
        std::error_code dev_ec;
        const fs::path dev = fs::canonical(tty / "device", dev_ec);
        if (dev_ec)
            continue;
        if (first_line(tty / "type") == "0")
            continue;

        port_info port;
        port.name = "/dev/" + tty.filename().string();
        describe_device(dev, top, port);
        const auto alias = aliases.find(port.name);
        if (alias != aliases.end())
            port.aliases = alias->second;
        port.status = port_status(root, tty, port.name, user, held);
        if (consoles.count(tty.filename().string()) != 0)
            port.status =
                port.status == "free" ? "system console" : "system console, " + port.status;
        ports.push_back(port);
    }
    return ports;
}
