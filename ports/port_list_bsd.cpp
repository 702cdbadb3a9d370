// Serial ports on macOS and the BSDs: the call-out devices in /dev.
//
// macOS names them cu.* (cu.usbserial-A50285BI, cu.usbmodem1101), FreeBSD
// and OpenBSD cua* (cuaU0 for a USB adapter, cuau0 for a built-in UART).
// These are the devices a program opens to call out: their tty.* and tty*
// twins wait for carrier detect first, which the module never raises. The
// FreeBSD .init and .lock companions only hold settings and are left out.
#include "port_list.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_call_out_device(std::string_view name)
{
    if (name.substr(0, 3) == "cu." && name.size() > 3)
        return true;
    return name.substr(0, 3) == "cua" && name.size() > 3 && !ends_with(name, ".init") &&
           !ends_with(name, ".lock");
}

} // namespace

// Nothing here says yet whether a port can be opened: the user goes unused.
// macOS and the BSDs name a serial console only through sysctl and the
// loader, in no file under the tree: nothing is found here.
bool is_system_console(const std::string & /*root*/, const std::string & /*name*/)
{
    return false;
}

port_user this_user()
{
    port_user user;
    user.uid = geteuid();
    user.groups.push_back(getegid());
    return user;
}

std::vector<port_info> find_ports(const std::string &root, const port_user & /*user*/)
{
    std::vector<port_info> ports;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/dev", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_call_out_device(name))
            continue;
        port_info port;
        port.name = "/dev/" + name;
        ports.push_back(port);
    }
    return ports;
}
