// kesta --list on Linux against a sysfs and /dev of the test's own, laid out
// as the kernel and udev lay them out: the class entries are links into the
// device tree, and each tty's `device` link leads to the hardware behind it.
#include "fake_tree.h"
#include "port_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using fake_tree::dir;
using fake_tree::file;
using fake_tree::link;

// A tty whose class entry lives at devices/<parent>/tty/<name>, with its
// device link one level up at devices/<parent>, as the kernel makes them.
void tty(const std::string &root, const std::string &parent, const std::string &name)
{
    const std::string at = "sys/devices/" + parent + "/tty/" + name;
    dir(root, at);
    const std::string leaf = parent.substr(parent.rfind('/') + 1);
    link(root, at + "/device", "../../../" + leaf);
    link(root, "sys/class/tty/" + name, "../../devices/" + parent + "/tty/" + name);
}

void usb_device(const std::string &root, const std::string &at, const char *vid, const char *pid,
                const char *maker, const char *product, const char *serial)
{
    file(root, at + "/idVendor", vid);
    file(root, at + "/idProduct", pid);
    if (maker)
        file(root, at + "/manufacturer", maker);
    if (product)
        file(root, at + "/product", product);
    if (serial)
        file(root, at + "/serial", serial);
}

const std::string usb_bus = "pci0000:00/0000:00:14.0/usb1";

// A bench machine: three USB adapters (one of two ports), a built-in UART,
// a PCI serial card, an unbound UART, the legacy driver's empty slots, the
// virtual terminals, a tty whose device is gone, and stable names.
void bench_machine(const std::string &root)
{
    // The USB host controller is a PCI device: its IDs are not the adapter's.
    file(root, "sys/devices/pci0000:00/0000:00:14.0/vendor", "0x8086");
    file(root, "sys/devices/pci0000:00/0000:00:14.0/device", "0x9d2f");
    link(root, "sys/devices/pci0000:00/0000:00:14.0/subsystem", "../../../bus/pci");

    // FTDI FT232R: usb-serial port device below the interface.
    usb_device(root, "sys/devices/" + usb_bus + "/1-2", "0403", "6001", "FTDI", "FT232R USB UART",
               "A50285BI");
    tty(root, usb_bus + "/1-2/1-2:1.0/ttyUSB0", "ttyUSB0");
    link(root, "sys/devices/" + usb_bus + "/1-2/1-2:1.0/ttyUSB0/driver",
         "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    file(root, "sys/devices/" + usb_bus + "/1-2/1-2:1.0/ttyUSB0/latency_timer", "16");

    // A CDC ACM board: the tty hangs straight off the interface; no product.
    usb_device(root, "sys/devices/" + usb_bus + "/1-3", "2341", "0043", "Arduino (www.arduino.cc)",
               nullptr, "75830333238351F0E1B1");
    tty(root, usb_bus + "/1-3/1-3:1.0", "ttyACM0");

    // A two-port FT2232 without a serial number: ttyUSB2 and ttyUSB10.
    usb_device(root, "sys/devices/" + usb_bus + "/1-4", "0403", "6010", "FTDI", "Dual RS232-HS",
               nullptr);
    tty(root, usb_bus + "/1-4/1-4:1.1/ttyUSB10", "ttyUSB10");
    tty(root, usb_bus + "/1-4/1-4:1.0/ttyUSB2", "ttyUSB2");

    // A built-in 16550A, with the serial core's controller and port devices
    // of newer kernels between the tty and the UART's own driver.
    const std::string uart = "sys/devices/pnp0/00:00";
    link(root, uart + "/driver", "../../../bus/pnp/drivers/serial");
    link(root, uart + "/subsystem", "../../../bus/pnp");
    link(root, uart + "/00:00:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    link(root, uart + "/00:00:0/subsystem", "../../../../bus/serial-base");
    link(root, uart + "/00:00:0/00:00:0.0/driver", "../../../../../bus/serial-base/drivers/port");
    link(root, uart + "/00:00:0/00:00:0.0/subsystem", "../../../../../bus/serial-base");
    tty(root, "pnp0/00:00/00:00:0/00:00:0.0", "ttyS0");
    file(root, uart + "/00:00:0/00:00:0.0/tty/ttyS0/type", "4");

    // The legacy driver's slots where no UART answered: type 0.
    for (const char *slot : {"ttyS1", "ttyS2", "ttyS3"}) {
        const std::string port =
            std::string("platform/serial8250/serial8250:0/serial8250:0.") + (slot + 4);
        tty(root, port, slot);
        file(root, "sys/devices/" + port + "/tty/" + slot + "/type", "0");
    }
    link(root, "sys/devices/platform/serial8250/driver",
         "../../../bus/platform/drivers/serial8250");

    // A PCI serial card, in the older layout without the serial core devices.
    const std::string card = "pci0000:00/0000:00:1c.0/0000:03:00.0";
    file(root, "sys/devices/" + card + "/vendor", "0x1415");
    file(root, "sys/devices/" + card + "/device", "0xc158");
    link(root, "sys/devices/" + card + "/subsystem", "../../../../bus/pci");
    link(root, "sys/devices/" + card + "/driver", "../../../../bus/pci/drivers/serial");
    tty(root, card, "ttyS4");
    file(root, "sys/devices/" + card + "/tty/ttyS4/type", "4");

    // A UART whose driver is not bound: its name is all there is to say.
    tty(root, "platform/fe201000.serial", "ttyAMA0");

    // Virtual terminals, the console, the pty master: no device behind them.
    for (const char *name : {"tty", "tty0", "tty1", "console", "ptmx"}) {
        dir(root, std::string("sys/devices/virtual/tty/") + name);
        link(root, std::string("sys/class/tty/") + name,
             std::string("../../devices/virtual/tty/") + name);
    }
    // An adapter pulled out while its entry is read: the device link dangles.
    dir(root, "sys/class/tty/ttyUSB7");
    link(root, "sys/class/tty/ttyUSB7/device", "../../../devices/gone");

    const std::string by_id = "dev/serial/by-id/";
    link(root, by_id + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    link(root, by_id + "usb-Arduino__www.arduino.cc__0043_75830333238351F0E1B1-if00",
         "../../ttyACM0");
    link(root, by_id + "usb-FTDI_Dual_RS232-HS-if01-port0", "../../ttyUSB10");
    link(root, by_id + "usb-FTDI_Dual_RS232-HS-if00-port0", "../../ttyUSB2");
    link(root, by_id + "zz-made-by-hand", "/dev/ttyACM0");              // absolute target
    link(root, by_id + "usb-Gone_Adapter-if00-port0", "../../ttyUSB9"); // no such port
    link(root, by_id + "escapes", "../../../../../ttyUSB0");            // outside the tree
    file(root, by_id + "not-a-link", "ttyUSB0");

    for (const char *name :
         {"ttyACM0", "ttyAMA0", "ttyS0", "ttyS4", "ttyUSB0", "ttyUSB2", "ttyUSB10"})
        file(root, std::string("dev/") + name, "");
}

class port_list_linux_test : public fake_tree::listing_test {};

TEST_F(port_list_linux_test, bench_machine_lists_real_ports_in_name_order)
{
    bench_machine(root);
    EXPECT_EQ(listing(),
              "/dev/ttyACM0  USB 2341:0043 Arduino (www.arduino.cc), serial 75830333238351F0E1B1, "
              "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75830333238351F0E1B1-if00, "
              "/dev/serial/by-id/zz-made-by-hand  -- free\n"
              "/dev/ttyAMA0  -- free\n"
              "/dev/ttyS0  driver serial  -- free\n"
              "/dev/ttyS4  PCI 1415:c158, driver serial  -- free\n"
              "/dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, serial A50285BI, "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, "
              "latency timer 16 ms (kesta asks for 1 ms at open)  -- free\n"
              "/dev/ttyUSB2  USB 0403:6010 FTDI Dual RS232-HS, "
              "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS-if00-port0  -- free\n"
              "/dev/ttyUSB10  USB 0403:6010 FTDI Dual RS232-HS, "
              "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS-if01-port0  -- free\n");
}

// Where the kernel's console is told, and which port of the bench machine
// that makes it: marked in the listing, and found through links to it.
struct console_case {
    const char *name;
    const char *active;  // sysfs' console/active; null: none
    const char *cmdline; // /proc/cmdline; null: none
    const char *console; // the port marked, or null
};

const console_case console_cases[] = {
    {"active_names_the_uart", "tty0 ttyS0", "console=ttyS4", "ttyS0"}, // sysfs comes first
    {"cmdline_when_sysfs_says_nothing", nullptr,
     "ro quiet console=tty0 console=/dev/ttyUSB0,115200n8", "ttyUSB0"},
    {"cmdline_past_the_double_dash_is_inits", nullptr, "ro -- console=ttyS0", nullptr},
    {"a_virtual_terminal_marks_no_port", "tty0", "console=ttyS0", nullptr},
    {"no_console_told", nullptr, nullptr, nullptr},
};

class console_listing : public port_list_linux_test,
                        public ::testing::WithParamInterface<console_case> {};

TEST_P(console_listing, marks_the_kernels_console_never_free)
{
    const console_case &c = GetParam();
    bench_machine(root);
    if (c.active)
        file(root, "sys/class/tty/console/active", c.active);
    if (c.cmdline)
        file(root, "proc/cmdline", c.cmdline);
    const std::string shown = listing();
    for (const char *port : {"ttyACM0", "ttyAMA0", "ttyS0", "ttyS4", "ttyUSB0", "ttyUSB2"}) {
        const std::size_t at = shown.find(std::string("/dev/") + port + "  ");
        ASSERT_NE(at, std::string::npos) << shown;
        const std::string line = shown.substr(at, shown.find('\n', at) - at);
        const bool marked = c.console != nullptr && std::string(c.console) == port;
        EXPECT_EQ(line.substr(line.rfind("  -- ")), marked ? "  -- system console" : "  -- free");
    }
    // The name kesta is given, its links followed: by-id, relative and absolute.
    const std::pair<const char *, const char *> names[] = {
        {"/dev/ttyS0", "ttyS0"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0"},
        {"/dev/serial/by-id/zz-made-by-hand", "ttyACM0"},
    };
    for (const auto &[name, device] : names)
        EXPECT_EQ(is_system_console(root, name),
                  c.console != nullptr && std::string(c.console) == device)
            << name;
}

INSTANTIATE_TEST_SUITE_P(ports, console_listing, ::testing::ValuesIn(console_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(port_list_linux_test, a_link_to_the_console_is_the_console_and_a_busy_one_says_both)
{
    bench_machine(root);
    file(root, "sys/class/tty/console/active", "ttyUSB0");
    link(root, "dev/fixture", "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    link(root, "dev/looped", "looped");
    EXPECT_TRUE(is_system_console(root, "/dev/fixture"));
    EXPECT_TRUE(is_system_console(root, "/dev/./serial/../ttyUSB0"));
    EXPECT_FALSE(is_system_console(root, "/dev/looped"));
    EXPECT_FALSE(is_system_console(root, "/dev/ttyUSB2"));
    EXPECT_FALSE(is_system_console(root, "/elsewhere/ttyUSB0"));

    file(root, "proc/812/comm", "agetty");
    link(root, "proc/812/fd/0", "/dev/ttyUSB0");
    const std::string shown = listing();
    EXPECT_NE(
        shown.find("-if00-port0, latency timer 16 ms (kesta asks for 1 ms at open)  -- system "
                   "console, busy: open in 812 (agetty)\n"),
        std::string::npos)
        << shown;
}

TEST_F(port_list_linux_test, adapter_fields_come_from_the_usb_device_above_the_tty)
{
    bench_machine(root);
    for (const port_info &port : find_ports(root, user)) {
        if (port.name != "/dev/ttyUSB0")
            continue;
        EXPECT_EQ(port.usb_id, "0403:6001");
        EXPECT_EQ(port.maker, "FTDI");
        EXPECT_EQ(port.product, "FT232R USB UART");
        EXPECT_EQ(port.serial, "A50285BI");
        EXPECT_EQ(port.other, "");
        return;
    }
    ADD_FAILURE() << "no /dev/ttyUSB0 in the listing";
}

TEST_F(port_list_linux_test, only_virtual_terminals_is_no_ports)
{
    for (const char *name : {"tty0", "console", "ptmx"}) {
        dir(root, std::string("sys/devices/virtual/tty/") + name);
        link(root, std::string("sys/class/tty/") + name,
             std::string("../../devices/virtual/tty/") + name);
    }
    tty(root, "platform/serial8250/serial8250:0/serial8250:0.0", "ttyS0");
    file(root, "sys/devices/platform/serial8250/serial8250:0/serial8250:0.0/tty/ttyS0/type", "0");
    EXPECT_EQ(listing(), "No serial ports found.\n");
}

TEST_F(port_list_linux_test, no_sysfs_at_all_is_no_ports)
{
    // A stable name left behind is not a port without the kernel's word.
    link(root, "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    EXPECT_EQ(listing(), "No serial ports found.\n");
}

// Whether each port can be opened now, from a /dev, /proc and /etc of the
// test's own, for a made-up user who owns none of the tree's files.

void node(const std::string &root, const std::string &name, unsigned mode)
{
    file(root, "dev/" + name, "");
    std::filesystem::permissions(root + "/dev/" + name, std::filesystem::perms(mode));
}

// A USB adapter with one usb-serial port, as ftdi_sio and cp210x make them.
void usb_serial(const std::string &root, const std::string &at, const char *vid, const char *pid,
                const char *maker, const char *product, const std::string &name,
                const std::string &driver)
{
    usb_device(root, "sys/devices/" + usb_bus + "/" + at, vid, pid, maker, product, nullptr);
    const std::string port = usb_bus + "/" + at + "/" + at + ":1.0/" + name;
    tty(root, port, name);
    link(root, "sys/devices/" + port + "/driver",
         "../../../../../../../bus/usb-serial/drivers/" + driver);
}

std::string port_dir(const std::string &at, const std::string &name)
{
    return "sys/devices/" + usb_bus + "/" + at + "/" + at + ":1.0/" + name;
}

// A process the user may look into, its fds open on targets.
void process(const std::string &root, int pid, const char *comm,
             std::initializer_list<const char *> targets)
{
    const std::string at = "proc/" + std::to_string(pid);
    file(root, at + "/comm", comm);
    dir(root, at + "/fd");
    int fd = 0;
    for (const char *target : targets)
        link(root, at + "/fd/" + std::to_string(fd++), target);
}

// Another user's process: its fd directory will not list (a file stands in
// for it), its stat will; comm nullptr when even its name is hidden. tty_nr
// is the controlling terminal as the kernel packs it.
void hidden_process(const std::string &root, int pid, const char *comm, long tty_nr)
{
    const std::string at = "proc/" + std::to_string(pid);
    file(root, at + "/fd", "");
    if (comm)
        file(root, at + "/comm", comm);
    const std::string id = std::to_string(pid);
    file(root, at + "/stat",
         id + " (" + (comm ? comm : "x") + ") S 1 " + id + " " + id + " " + std::to_string(tty_nr) +
             " -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 5 0 0");
}

// A /proc/locks line, on the fake node's file system and inode.
std::string lock_line(const std::string &root, int number, const std::string &kind, int pid,
                      const std::string &name)
{
    struct stat st {};
    EXPECT_EQ(stat((root + "/dev/" + name).c_str(), &st), 0) << name;
    char line[200];
    std::snprintf(line, sizeof line, "%d: %s %d %02x:%02x:%llu 0 EOF", number, kind.c_str(), pid,
                  major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return line;
}

// passwd and group naming the tree's own owner root, its group dialout, and
// the user op (uid and primary group 4242) with the given membership.
void accounts(const std::string &root, const std::string &dialout_members, unsigned op_primary,
              unsigned owner = geteuid())
{
    file(root, "etc/passwd",
         "root:x:" + std::to_string(owner) + ":" + std::to_string(getegid()) +
             ":root:/root:/bin/sh\n"
             "op:x:4242:" +
             std::to_string(op_primary) + "::/home/op:/bin/sh");
    file(root, "etc/group",
         "wheel:x:10:op\n"
         "dialout:x:" +
             std::to_string(getegid()) + ":" + dialout_members +
             "\n"
             "op:x:4242:");
}

class port_status_test : public fake_tree::listing_test {
protected:
    void SetUp() override
    {
        fake_tree::listing_test::SetUp();
        user.uid = 4242;
        user.groups = {4242, 10};
    }
};

TEST_F(port_status_test, latency_holders_and_permission_per_port)
{
    accounts(root, "", 4242);

    // FTDI at the chip's default 16 ms, free.
    usb_serial(root, "1-1", "0403", "6001", "FTDI", "FT232R USB UART", "ttyUSB0", "ftdi_sio");
    file(root, port_dir("1-1", "ttyUSB0") + "/latency_timer", "16");
    node(root, "ttyUSB0", 0666);

    // FTDI at 1 ms, open in minicom and in a kesta that holds its lock. The
    // POSIX lock and the flock still waited for are not kesta's lock.
    usb_serial(root, "1-2", "0403", "6015", "FTDI", "FT231X USB UART", "ttyUSB1", "ftdi_sio");
    file(root, port_dir("1-2", "ttyUSB1") + "/latency_timer", "1");
    node(root, "ttyUSB1", 0666);
    process(root, 1234, "minicom", {"/dev/pts/3", "/dev/ttyUSB1", "/dev/ttyUSB1"});
    process(root, 4321, "kesta", {"/dev/pts/4", "/dev/pts/4", "/dev/pts/4", "/dev/ttyUSB1"});
    process(root, 555, "bash", {"/dev/pts/3", "/dev/ttyUSB10"});

    // Not FTDI: no latency timer. The user is not in its group.
    usb_serial(root, "1-3", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
               "ttyUSB2", "cp210x");
    node(root, "ttyUSB2", 0660);

    // The kernel knows it; udev has not made its node (yet).
    usb_serial(root, "1-4", "0403", "6001", "FTDI", "FT232R USB UART", "ttyUSB3", "ftdi_sio");
    file(root, port_dir("1-4", "ttyUSB3") + "/latency_timer", "16");

    // A built-in UART that root's getty holds as its terminal, and a shell
    // of another user on a pseudo-terminal.
    link(root, "sys/devices/pnp0/00:01/driver", "../../../bus/pnp/drivers/serial");
    tty(root, "pnp0/00:01", "ttyS0");
    file(root, "sys/devices/pnp0/00:01/tty/ttyS0/dev", "4:64");
    node(root, "ttyS0", 0666);
    hidden_process(root, 1, "agetty", (4 << 8) | 64);
    hidden_process(root, 77, "sshd", (136 << 8) | 0);

    // Locked by a process the user may not see at all.
    usb_device(root, "sys/devices/" + usb_bus + "/1-5", "2341", "0043", nullptr, nullptr, nullptr);
    tty(root, usb_bus + "/1-5/1-5:1.0", "ttyACM0");
    node(root, "ttyACM0", 0666);

    file(root, "proc/locks",
         lock_line(root, 1, "FLOCK  ADVISORY  WRITE", 4321, "ttyUSB1") + "\n" +
             lock_line(root, 1, "-> FLOCK  ADVISORY  WRITE", 888, "ttyUSB1") + "\n" +
             lock_line(root, 2, "POSIX  ADVISORY  WRITE", 1234, "ttyUSB1") + "\n" +
             lock_line(root, 3, "FLOCK  ADVISORY  WRITE", 999, "ttyACM0") + "\n" +
             lock_line(root, 4, "POSIX  ADVISORY  READ", 1234, "ttyUSB0"));
    dir(root, "proc/self/fd");
    dir(root, "proc/sys");

    EXPECT_EQ(
        listing(),
        "/dev/ttyACM0  USB 2341:0043  -- busy: open in 1 process you may not see, "
        "holding kesta's lock\n"
        "/dev/ttyS0  driver serial  -- busy: open in 1 (agetty)\n"
        "/dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, "
        "latency timer 16 ms (kesta asks for 1 ms at open)  -- free\n"
        "/dev/ttyUSB1  USB 0403:6015 FTDI FT231X USB UART, latency timer 1 ms  "
        "-- busy: open in 1234 (minicom) and 4321 (kesta, holding kesta's lock)\n"
        "/dev/ttyUSB2  USB 10c4:ea60 Silicon Labs CP2102 USB to UART Bridge Controller  "
        "-- no permission: root:dialout -rw-rw----; join its group: "
        "sudo usermod -aG dialout $USER, then log in again\n"
        "/dev/ttyUSB3  USB 0403:6001 FTDI FT232R USB UART, "
        "latency timer 16 ms (kesta asks for 1 ms at open)  -- no device node /dev/ttyUSB3\n");
}

TEST_F(port_status_test, holders_beyond_two_are_listed_and_hidden_ones_counted)
{
    tty(root, "pnp0/00:01", "ttyS0");
    file(root, "sys/devices/pnp0/00:01/tty/ttyS0/dev", "4:300");
    node(root, "ttyS0", 0666);
    process(root, 30, "screen", {"/dev/ttyS0"});
    process(root, 20, "cat", {"/dev/ttyS0"});
    process(root, 10, "cu", {"/dev/ttyS0"});
    // Minor numbers above 255 are split in the packed terminal number.
    const long tty_nr = (4 << 8) | (300 & 0xff) | ((300 & ~0xff) << 12);
    hidden_process(root, 40, nullptr, tty_nr);
    hidden_process(root, 41, nullptr, tty_nr);
    hidden_process(root, 42, "agetty", (4 << 8) | 44); // 4:44 and 4:300 share their low byte
    EXPECT_EQ(listing(), "/dev/ttyS0  -- busy: open in 10 (cu), 20 (cat), 30 (screen) and "
                         "2 processes you may not see\n");
}

// prctl(PR_SET_NAME) lets any process name itself an escape sequence: the
// listing shows it, and must not hand it to the operator's terminal.
TEST_F(port_status_test, a_holders_name_is_shown_escaped)
{
    tty(root, "pnp0/00:01", "ttyS0");
    node(root, "ttyS0", 0666);
    process(root, 10, "\x1b]0;pwned\x07\x1b[2J", {"/dev/ttyS0"});
    EXPECT_EQ(listing(), "/dev/ttyS0  -- busy: open in 10 (\\x1b]0;pwned\\x07\\x1b[2J)\n");
}

enum class who { stranger, owner, root };

struct permission_case {
    unsigned mode;
    who user;
    bool in_group_now;           // the node's group among the login's groups
    const char *dialout_members; // the group's members in /etc/group
    bool dialout_primary;        // the group is op's primary group in /etc/passwd
    const char *status;
};

// As open(2) judges: the first class that fits the user decides, and both
// reading and writing must be allowed.
const permission_case permission_cases[] = {
    {0660, who::stranger, false, "", false,
     "no permission: root:dialout -rw-rw----; join its group: sudo usermod -aG dialout $USER, "
     "then log in again"},
    {0660, who::stranger, false, "lp,op", false,
     "no permission: root:dialout -rw-rw----; you joined dialout after you logged in: log in "
     "again"},
    {0660, who::stranger, false, "", true,
     "no permission: root:dialout -rw-rw----; you joined dialout after you logged in: log in "
     "again"},
    {0660, who::stranger, false, "opx,xop", false,
     "no permission: root:dialout -rw-rw----; join its group: sudo usermod -aG dialout $USER, "
     "then log in again"},
    {0660, who::stranger, true, "", false, "free"},
    {0666, who::stranger, false, "", false, "free"},
    {0600, who::stranger, false, "", false,
     "no permission: root:dialout -rw-------; only root may open it"},
    {0640, who::stranger, true, "", false,
     "no permission: root:dialout -rw-r-----; only root may open it"},
    {0606, who::stranger, true, "", false,
     "no permission: root:dialout -rw----rw-; only root may open it"},
    {0060, who::owner, true, "", false, "no permission: root:dialout ----rw----"},
    {0600, who::owner, false, "", false, "free"},
    {0000, who::root, false, "", false, "free"},
};

TEST_F(port_status_test, permission_as_open_judges_it)
{
    for (const permission_case &c : permission_cases) {
        fake_tree::remove(root);
        root = fake_tree::make_root("permission");
        // Owning a node of one's own as root decides nothing: give it away.
        unsigned owner = geteuid();
        tty(root, "pnp0/00:01", "ttyS0");
        node(root, "ttyS0", c.mode);
        if (c.user == who::owner && owner == 0) {
            owner = 4243;
            ASSERT_EQ(chown((root + "/dev/ttyS0").c_str(), owner, getegid()), 0);
        }
        accounts(root, c.dialout_members, c.dialout_primary ? getegid() : 4242, owner);
        user.uid = c.user == who::root ? 0 : c.user == who::owner ? owner : 4242;
        user.groups = {4242};
        if (c.in_group_now)
            user.groups.push_back(getegid());
        EXPECT_EQ(listing(), std::string("/dev/ttyS0  -- ") + c.status + "\n")
            << "mode " << std::oct << c.mode;
    }
}

// The lock a holder takes, found through the kernel's own /proc/locks: the
// node is a link to a file on tmpfs, as /dev is, flocked here.
TEST_F(port_status_test, a_real_flock_is_found_in_the_kernels_lock_table)
{
    const std::string lock_file = "/dev/shm/kesta_lock_" + std::to_string(getpid());
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/shm here";
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    tty(root, "pnp0/00:01", "ttyS0");
    link(root, "dev/ttyS0", lock_file);
    std::ifstream kernel("/proc/locks");
    std::string table((std::istreambuf_iterator<char>(kernel)), std::istreambuf_iterator<char>());
    flock(fd, LOCK_UN);
    ::close(fd);
    dir(root, "proc");
    std::ofstream(root + "/proc/locks") << table;
    file(root, "proc/" + std::to_string(getpid()) + "/comm", "kesta");
    EXPECT_EQ(listing(), "/dev/ttyS0  -- busy: open in " + std::to_string(getpid()) +
                             " (kesta, holding kesta's lock)\n");
    ::unlink(lock_file.c_str());
}

} // namespace
