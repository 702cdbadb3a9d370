// Serial ports on Linux, from sysfs and udev's stable names.
//
// A port is a /sys/class/tty entry with a device behind it: the consoles,
// pseudo-terminals and virtual terminals have none. The serial core also
// keeps a slot for every legacy UART it may drive (ttyS0..ttyS31); a slot
// where no UART answered has type 0 and is left out, since opening it fails.
// For a USB adapter the IDs, maker, product and serial number are read from
// the USB device above the tty; for any other port its bus driver is named.
//
// Whether a port can be opened now is worked out without opening it: the
// device node's owner and mode against the user's groups, as open(2) would
// judge them, then who holds it, read from /proc as fuser(1) reads it:
// /proc/PID/fd for the processes the user may look into, the controlling
// terminal in /proc/PID/stat for the rest, and /proc/locks for the flock
// that kesta takes and any other holder blocks.
#include "port_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// ftdi_sio alone gives its usb-serial port a latency_timer attribute. While
// a port's low-latency flag is set it reads 1, whatever the chip was given.
std::string ftdi_latency(const fs::path &dev)
{
    const std::string ms = read_attribute(dev / "latency_timer");
    if (ms.empty() || ms.size() > 3 || !std::all_of(ms.begin(), ms.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return {};
    if (ms == "1" || ms == "0")
        return "latency timer " + ms + " ms";
    return "latency timer " + ms + " ms (kesta asks for 1 ms at open)";
}

bool is_number(const std::string &s)
{
    return !s.empty() && s.size() < 12 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One line of /etc/passwd or /etc/group, split at its colons.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ':'))
        out.push_back(field);
    if (!line.empty() && line.back() == ':')
        out.emplace_back();
    return out;
}

// The entries of the tree's /etc/passwd or /etc/group whose third field is id.
std::vector<std::string> id_entry(const std::string &file, unsigned id)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields(line);
        if (f.size() >= 3 && is_number(f[2]) && std::stoul(f[2]) == id)
            return f;
    }
    return {};
}

std::string id_name(const std::string &file, unsigned id)
{
    const std::vector<std::string> f = id_entry(file, id);
    return f.empty() || f[0].empty() ? std::to_string(id) : f[0];
}

// ls(1)'s view of the mode: crw-rw----.
std::string mode_text(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : "-";
    const char *letters = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

// Why user may not read and write the device node, or "" when they may.
// open(2) takes the owner's bits for the owner, the group's for a member and
// the others' for the rest; root may open anything.
std::string permission_problem(const std::string &root, const struct stat &st,
                               const port_user &user)
{
    if (user.uid == 0)
        return {};
    const bool owner = st.st_uid == user.uid;
    const bool member =
        std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end();
    const unsigned shift = owner ? 6 : member ? 3 : 0;
    if (((st.st_mode >> shift) & 6u) == 6u)
        return {};

    const std::string passwd = root + "/etc/passwd";
    const std::string owner_name = id_name(passwd, st.st_uid);
    const std::string group = id_name(root + "/etc/group", st.st_gid);
    std::string text = "no permission: " + owner_name + ":" + group + " " + mode_text(st.st_mode);
    if (!owner && !member && ((st.st_mode >> 3) & 6u) == 6u) {
        // Joined already (usermod done) but not since this login?
        const std::vector<std::string> me = id_entry(passwd, user.uid);
        const std::vector<std::string> g = id_entry(root + "/etc/group", st.st_gid);
        bool listed = !me.empty() && me.size() >= 4 && me[3] == std::to_string(st.st_gid);
        if (!me.empty() && g.size() >= 4) {
            std::stringstream members(g[3]);
            for (std::string m; std::getline(members, m, ',');)
                listed = listed || m == me[0];
        }
        if (listed)
            return text + "; you joined " + group + " after you logged in: log in again";
        return text + "; join its group: sudo usermod -aG " + group +
               " $USER, then log in again";
    }
    if (!owner && ((st.st_mode >> 6) & 6u) == 6u)
        return text + "; only " + owner_name + " may open it";
    return text;
}

// What /proc says of who holds which device, read once for every port.
struct holders {
    std::map<std::string, std::set<long>> by_path;  // fd targets of visible processes
    std::map<std::string, std::set<long>> by_ctty;  // "4:64": hidden processes' terminal
    std::map<std::string, std::set<long>> flocks;   // "00:05:123", as /proc/locks has it
};

// The controlling terminal in /proc/PID/stat, as "major:minor" (the name in
// parentheses may itself hold spaces and parentheses).
std::string controlling_terminal(const fs::path &stat_file)
{
    std::ifstream in(stat_file);
    std::string line;
    if (!std::getline(in, line))
        return {};
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::stringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    long pgrp = 0;
    long session = 0;
    long tty = 0;
    if (!(rest >> state >> ppid >> pgrp >> session >> tty) || tty <= 0)
        return {};
    const long major = (tty >> 8) & 0xfff;
    const long minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    return std::to_string(major) + ":" + std::to_string(minor);
}

holders read_holders(const std::string &root)
{
    holders found;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid_text = it->path().filename().string();
        if (!is_number(pid_text))
            continue;
        const long pid = std::stol(pid_text);
        std::error_code fd_ec;
        fs::directory_iterator fd(it->path() / "fd", fd_ec);
        if (fd_ec) {
            // Another user's process: its fds are closed to us, its stat is not.
            const std::string tty = controlling_terminal(it->path() / "stat");
            if (!tty.empty())
                found.by_ctty[tty].insert(pid);
            continue;
        }
        for (fs::directory_iterator end_fd; !fd_ec && fd != end_fd; fd.increment(fd_ec)) {
            std::error_code link_ec;
            const fs::path target = fs::read_symlink(fd->path(), link_ec);
            if (!link_ec)
                found.by_path[target.string()].insert(pid);
        }
    }

    // "1: FLOCK  ADVISORY  WRITE 4321 00:05:123 0 EOF"; "1: -> FLOCK ..." waits.
    std::ifstream locks(root + "/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::stringstream in(line);
        std::string number;
        std::string kind;
        std::string advisory;
        std::string mode;
        long pid = 0;
        std::string inode;
        if (in >> number >> kind >> advisory >> mode >> pid >> inode && kind == "FLOCK")
            found.flocks[inode].insert(pid);
    }
    return found;
}

std::string inode_key(const struct stat &st)
{
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return key;
}

// "free", or why the port would not open now.
std::string port_status(const std::string &root, const fs::path &tty, const std::string &name,
                        const port_user &user, const holders &held)
{
    struct stat st{};
    if (stat((root + name).c_str(), &st) != 0)
        return errno == ENOENT ? "no device node " + name
                               : "cannot look at " + name + ": " + std::strerror(errno);
    std::string problem = permission_problem(root, st, user);
    if (!problem.empty())
        return problem;

    std::set<long> pids;
    const auto add = [&pids](const std::map<std::string, std::set<long>> &map,
                             const std::string &key) {
        const auto at = map.find(key);
        if (at != map.end())
            pids.insert(at->second.begin(), at->second.end());
    };
    add(held.by_path, name);
    add(held.by_ctty, read_attribute(tty / "dev"));
    add(held.flocks, inode_key(st));
    if (pids.empty())
        return "free";

    const auto lock = held.flocks.find(inode_key(st));
    std::vector<std::string> named;
    int unseen = 0;
    bool unseen_lock = false;
    for (const long pid : pids) {
        const bool locks = lock != held.flocks.end() && lock->second.count(pid) != 0;
        const std::string comm = read_attribute(root + "/proc/" + std::to_string(pid) + "/comm");
        if (comm.empty()) {
            ++unseen;
            unseen_lock = unseen_lock || locks;
            continue;
        }
        named.push_back(std::to_string(pid) + " (" + comm +
                        (locks ? ", holding kesta's lock)" : ")"));
    }
    if (unseen > 0)
        named.push_back(std::to_string(unseen) + (unseen == 1 ? " process" : " processes") +
                        " you may not see" +
                        (!unseen_lock ? ""
                         : unseen == 1 ? ", holding kesta's lock"
                                       : ", one holding kesta's lock"));
    std::string text = "busy: open in ";
    for (std::size_t k = 0; k < named.size(); ++k)
        text += (k == 0 ? "" : k + 1 == named.size() ? " and " : ", ") + named[k];
    return text;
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
    const holders held = read_holders(root);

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
        port.latency = ftdi_latency(dev);
        port.status = port_status(root, tty, port.name, user, held);
        ports.push_back(port);
    }
    return ports;
}
