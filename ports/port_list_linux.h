// The parts of the Linux backend of port_list.h, one job each:
//
//   port_list_linux.cpp   find_ports and this_user: walks /sys/class/tty and
//                         puts each port's line together from the parts below.
//   port_sysfs_linux.cpp  what sysfs and udev say of a port:
//     describe_device(dev, top, port)
//                         fills in port's USB IDs, maker, product and serial
//                         number from the USB device above dev, or else its
//                         bus driver, and an FTDI adapter's latency timer.
//                         dev is the tty's device, resolved; top the tree's
//                         /sys, resolved, above which nothing is looked at.
//     stable_names(root)  udev's /dev/serial/by-id links, sorted, by the
//                         device name they point at ("/dev/ttyUSB0").
//   port_access_linux.cpp whether the user may open the device node:
//     permission_problem(root, st, user)
//                         "" when open(2) would let user read and write the
//                         node st describes, or else why not and what to do
//                         about it, with names from the tree's /etc.
//   port_holders_linux.cpp who holds a device, read from /proc:
//     read_holders(root)  every process's open devices, the controlling
//                         terminals of those the user may not look into, and
//                         the flocks, read once for all the ports.
//     holders_text(root, held, name, dev, st)
//                         "" when nothing holds the node name (st its stat,
//                         dev its "major:minor" from sysfs), or else
//                         "busy: open in ..." naming each holder.
//   port_console_linux.cpp the kernel's console:
//     console_names(root) the terminals the kernel writes its messages to
//                         ("ttyS0"), from sysfs or else its command line.
//     device_behind(root, name)
//                         the device a path names, its links followed
//                         inside root ("/dev/ttyS0").
//
// And two helpers all of them use, in port_files_linux.cpp below them all:
//   first_line(file)      the first line of a small file without trailing
//                         white space, as sysfs and /proc attributes are read;
//                         "" when it cannot be read.
//   is_number(s)          s is a short run of decimal digits (a pid, an id).
#ifndef KESTA_PORT_LIST_LINUX_H
#define KESTA_PORT_LIST_LINUX_H

#include "port_list.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

struct port_holders {
    std::map<std::string, std::set<long>> by_path; // fd targets of visible processes
    std::map<std::string, std::set<long>> by_ctty; // "4:64": hidden processes' terminal
    std::map<std::string, std::set<long>> flocks;  // "00:05:123", as /proc/locks has it
};

void describe_device(const std::filesystem::path &dev, const std::filesystem::path &top,
                     port_info &port);
std::map<std::string, std::vector<std::string>> stable_names(const std::string &root);
std::string permission_problem(const std::string &root, const struct stat &st,
                               const port_user &user);
port_holders read_holders(const std::string &root);
std::string holders_text(const std::string &root, const port_holders &held, const std::string &name,
                         const std::string &dev, const struct stat &st);
std::set<std::string> console_names(const std::string &root);
std::string device_behind(const std::string &root, std::string name);
std::string first_line(const std::filesystem::path &file);
bool is_number(const std::string &s);

#endif
