// Serial ports on Linux, from sysfs and udev's stable names.
//
// A port is a /sys/class/tty entry with a device behind it: the consoles,
// pseudo-terminals and virtual terminals have none. The serial core also
// keeps a slot for every legacy UART it may drive (ttyS0..ttyS31); a slot
// where no UART answered has type 0 and is left out, since opening it fails.
// For a USB adapter the IDs, maker, product and serial number are read from
// the USB device above the tty; for any other port its bus driver is named.
#include "port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs attribute, without trailing white space;
// empty when it cannot be read.
std::string read_attribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r' ||
                             line.back() == '\t'))
        line.pop_back();
    return line;
}

std::string link_name(const fs::path &link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// sysfs writes PCI IDs as 0x8086; USB IDs come without the prefix.
std::string without_hex_prefix(std::string id)
{
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X'))
        id.erase(0, 2);
    return id;
}

bool is_within(const fs::path &dir, const fs::path &top)
{
    const std::string d = dir.string();
    const std::string t = top.string();
    return d.size() > t.size() && d.compare(0, t.size(), t) == 0 && d[t.size()] == '/';
}

// Fills in the USB device above dev, if there is one: the interface and the
// usb-serial port lie between it and the tty.
bool describe_usb(fs::path dev, const fs::path &top, port_info &port)
{
    std::error_code ec;
    for (; is_within(dev, top); dev = dev.parent_path()) {
        if (!fs::exists(dev / "idVendor", ec) || !fs::exists(dev / "idProduct", ec))
            continue;
        port.usb_id = read_attribute(dev / "idVendor") + ":" + read_attribute(dev / "idProduct");
        port.maker = read_attribute(dev / "manufacturer");
        port.product = read_attribute(dev / "product");
        port.serial = read_attribute(dev / "serial");
        return true;
    }
    return false;
}

// A non-USB port: the driver of the UART (above the serial core's own
// port and controller devices, which newer kernels put between), and the
// PCI IDs of a serial card.
std::string describe_other(fs::path dev, const fs::path &top)
{
    for (; is_within(dev, top); dev = dev.parent_path()) {
        if (link_name(dev / "subsystem") == "serial-base")
            continue;
        const std::string driver = link_name(dev / "driver");
        std::string text;
        if (link_name(dev / "subsystem") == "pci")
            text = "PCI " + without_hex_prefix(read_attribute(dev / "vendor")) + ":" +
                   without_hex_prefix(read_attribute(dev / "device"));
        if (!driver.empty())
            text += (text.empty() ? "driver " : ", driver ") + driver;
        return text;
    }
    return {};
}

// udev's /dev/serial/by-id links, by the device name they point at.
std::map<std::string, std::vector<std::string>> stable_names(const std::string &root)
{
    std::map<std::string, std::vector<std::string>> names;
    const fs::path by_id = root + "/dev/serial/by-id";
    const fs::path top = fs::path(root + "/").lexically_normal();
    std::error_code ec;
    for (fs::directory_iterator it(by_id, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) {
            ec.clear();
            continue;
        }
        std::string device;
        if (target.is_absolute()) {
            device = target.lexically_normal().string();
        } else {
            const fs::path inside = (by_id / target).lexically_normal().lexically_relative(top);
            if (inside.empty() || *inside.begin() == "..")
                continue;
            device = "/" + inside.string();
        }
        names[device].push_back("/dev/serial/by-id/" + it->path().filename().string());
    }
    for (auto &entry : names)
        std::sort(entry.second.begin(), entry.second.end());
    return names;
}

} // namespace

std::vector<port_info> find_ports(const std::string &root)
{
    std::vector<port_info> ports;
    std::error_code ec;
    const fs::path ttys = root + "/sys/class/tty";
    const fs::path top = fs::canonical(root + "/sys", ec);
    if (ec)
        return ports;
    const std::map<std::string, std::vector<std::string>> aliases = stable_names(root);

    for (fs::directory_iterator it(ttys, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tty = it->path();
        std::error_code dev_ec;
        const fs::path dev = fs::canonical(tty / "device", dev_ec);
        if (dev_ec)
            continue;
        if (read_attribute(tty / "type") == "0")
            continue;

        port_info port;
        port.name = "/dev/" + tty.filename().string();
        if (!describe_usb(dev, top, port))
            port.other = describe_other(dev, top);
        const auto alias = aliases.find(port.name);
        if (alias != aliases.end())
            port.aliases = alias->second;
        ports.push_back(port);
    }
    return ports;
}
