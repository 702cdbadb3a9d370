// The kernel's console on Linux: the terminals it writes its messages to,
// and a getty often logs in on. /sys/class/tty/console/active names those in
// use now; a kernel too old for it, or a tree without it, still has the
// console= arguments on /proc/cmdline. Nothing is opened but these two
// files.
#include "port_list_linux.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// "ttyS0" of "ttyS0,115200n8" or "/dev/ttyS0".
std::string console_device(std::string word)
{
    const std::size_t options = word.find(',');
    if (options != std::string::npos)
        word.resize(options);
    if (word.compare(0, 5, "/dev/") == 0)
        word.erase(0, 5);
    return word;
}

} // namespace

std::set<std::string> console_names(const std::string &root)
{
    std::set<std::string> names;
    std::istringstream active(first_line(root + "/sys/class/tty/console/active"));
    for (std::string word; active >> word;)
        names.insert(console_device(word));
    if (!names.empty())
        return names;
    std::istringstream command_line(first_line(root + "/proc/cmdline"));
    for (std::string word; command_line >> word && word != "--";)
        if (word.compare(0, 8, "console=") == 0 && word.size() > 8)
            names.insert(console_device(word.substr(8)));
    return names;
}

// The device name a path stands for, its symbolic links followed inside
// root ("/dev/serial/by-id/usb-..." to "/dev/ttyUSB0"), without opening it.
std::string device_behind(const std::string &root, std::string name)
{
    std::error_code ec;
    name = (fs::path(name).is_absolute() ? fs::path(name) : fs::current_path(ec) / name)
               .lexically_normal()
               .string();
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path target = fs::read_symlink(root + name, ec);
        if (ec)
            break;
        name = target.is_absolute()
                   ? target.lexically_normal().string()
                   : (fs::path(name).parent_path() / target).lexically_normal().string();
    }
    // On the machine itself a link further up the path counts too.
    if (root.empty()) {
        const fs::path real = fs::weakly_canonical(name, ec);
        if (!ec)
            return real.string();
    }
    return name;
}

bool is_system_console(const std::string &root, const std::string &name)
{
    const std::string device = device_behind(root, name);
    if (device.compare(0, 5, "/dev/") != 0)
        return false;
    return console_names(root).count(device.substr(5)) != 0;
}
