// What sysfs and udev say of a Linux serial port: for a USB adapter the IDs,
// maker, product and serial number of the USB device above the tty, for any
// other port its bus driver, and the stable names udev gives it.
#include "port_list_linux.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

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
        port.usb_id = first_line(dev / "idVendor") + ":" + first_line(dev / "idProduct");
        port.maker = first_line(dev / "manufacturer");
        port.product = first_line(dev / "product");
        port.serial = first_line(dev / "serial");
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
            text = "PCI " + without_hex_prefix(first_line(dev / "vendor")) + ":" +
                   without_hex_prefix(first_line(dev / "device"));
        if (!driver.empty())
            text += (text.empty() ? "driver " : ", driver ") + driver;
        return text;
    }
    return {};
}

// ftdi_sio alone gives its usb-serial port a latency_timer attribute. While
// a port's low-latency flag is set it reads 1, whatever the chip was given.
std::string ftdi_latency(const fs::path &dev)
{
    const std::string ms = first_line(dev / "latency_timer");
    if (ms.empty() || ms.size() > 3 ||
        !std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    if (ms == "1" || ms == "0")
        return "latency timer " + ms + " ms";
    return "latency timer " + ms + " ms (kesta asks for 1 ms at open)";
}

} // namespace

void describe_device(const fs::path &dev, const fs::path &top, port_info &port)
{
    if (!describe_usb(dev, top, port))
        port.other = describe_other(dev, top);
    port.latency = ftdi_latency(dev);
}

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
