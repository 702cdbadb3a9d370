// The serial ports on this machine, for `kesta --list`: USB adapters get a
// new name whenever they are plugged in, so the operator asks kesta first.
// Nothing here opens a port: an open toggles DTR on many adapters, and that
// resets some modules.
//
//   find_ports(root, user)
//                         the ports one platform backend knows of, in no
//                         particular order, each with what would stop user
//                         opening it now. root is the directory the system
//                         tree hangs from ("" for the machine itself; tests
//                         pass a fake tree with its own /dev, /sys, /proc
//                         and /etc). On Windows "" is the system's registry,
//                         and tests name a key of their own under
//                         HKEY_CURRENT_USER that holds the same layout as
//                         HKEY_LOCAL_MACHINE; user is not used there.
//   this_user()           the user kesta runs as.
//   port_name_before(a, b)
//                         the listing order: names compared with their digit
//                         runs as numbers, so ttyUSB2 comes before ttyUSB10
//                         and COM9 before COM10.
//   describe_port(port)   one line of the listing, without its line feed: the
//                         name to give kesta first, then what is known, then
//                         after " -- " whether it can be opened now. Control
//                         bytes and bytes that are not UTF-8, from whatever
//                         the port or a process calls itself, are shown as
//                         \x1b; the rest as it is.
//   is_system_console(root, name)
//                         name (a port as the operator gives it, its links
//                         followed) is the kernel's console: the system's
//                         messages, and often a login, are on that line.
//                         Linux alone says so (and the listing's status
//                         says "system console", never "free"); the other
//                         platforms have no console on a serial port to
//                         find, and say false.
//   list_ports(root[, user])
//                         prints the sorted listing (or that there is none)
//                         on standard output; 0. Without user, this_user().
//
// find_ports and this_user have one backend per platform beside this header
// (port_list_linux.cpp, whose parts port_list_linux.h names, port_list_bsd.cpp
// for macOS and the BSDs, port_list_win32.cpp); the rest is port_list.cpp.
#ifndef KESTA_PORT_LIST_H
#define KESTA_PORT_LIST_H

#include <string>
#include <vector>

struct port_info {
    std::string name;   // what the operator passes to kesta
    std::string usb_id; // "0403:6001", empty when not USB
    std::string maker;
    std::string product;
    std::string serial;
    std::string other;                // the driver or bus id of a non-USB port
    std::vector<std::string> aliases; // stable names, e.g. /dev/serial/by-id/...
    std::string latency;              // an FTDI adapter's latency timer, and advice
    std::string status;               // "free", or why it cannot be opened now
};

struct port_user {
    unsigned uid = 0;
    std::vector<unsigned> groups; // the primary group and every other one
};

std::vector<port_info> find_ports(const std::string &root, const port_user &user);
port_user this_user();
bool port_name_before(const std::string &a, const std::string &b);
std::string describe_port(const port_info &port);
bool is_system_console(const std::string &root, const std::string &name);
int list_ports(const std::string &root, const port_user &user);
int list_ports(const std::string &root);

#endif
