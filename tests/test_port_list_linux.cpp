// kesta --list on Linux against a sysfs and /dev of the test's own, laid out
// as the kernel and udev lay them out: the class entries are links into the
// device tree, and each tty's `device` link leads to the hardware behind it.
#include "fake_tree.h"
#include "port_list.h"

#include <gtest/gtest.h>

#include <string>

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
    usb_device(root, "sys/devices/" + usb_bus + "/1-2", "0403", "6001", "FTDI",
               "FT232R USB UART", "A50285BI");
    tty(root, usb_bus + "/1-2/1-2:1.0/ttyUSB0", "ttyUSB0");
    link(root, "sys/devices/" + usb_bus + "/1-2/1-2:1.0/ttyUSB0/driver",
         "../../../../../../../bus/usb-serial/drivers/ftdi_sio");

    // A CDC ACM board: the tty hangs straight off the interface; no product.
    usb_device(root, "sys/devices/" + usb_bus + "/1-3", "2341", "0043",
               "Arduino (www.arduino.cc)", nullptr, "75830333238351F0E1B1");
    tty(root, usb_bus + "/1-3/1-3:1.0", "ttyACM0");

    // A two-port FT2232 without a serial number: ttyUSB2 and ttyUSB10.
    usb_device(root, "sys/devices/" + usb_bus + "/1-4", "0403", "6010", "FTDI",
               "Dual RS232-HS", nullptr);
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
        const std::string port = std::string("platform/serial8250/serial8250:0/serial8250:0.") +
                                 (slot + 4);
        tty(root, port, slot);
        file(root, "sys/devices/" + port + "/tty/" + slot + "/type", "0");
    }
    link(root, "sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");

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
}

class port_list_linux_test : public fake_tree::listing_test {};

TEST_F(port_list_linux_test, bench_machine_lists_real_ports_in_name_order)
{
    bench_machine(root);
    EXPECT_EQ(listing(),
              "/dev/ttyACM0  USB 2341:0043 Arduino (www.arduino.cc), serial 75830333238351F0E1B1, "
              "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75830333238351F0E1B1-if00, "
              "/dev/serial/by-id/zz-made-by-hand\n"
              "/dev/ttyAMA0\n"
              "/dev/ttyS0  driver serial\n"
              "/dev/ttyS4  PCI 1415:c158, driver serial\n"
              "/dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, serial A50285BI, "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
              "/dev/ttyUSB2  USB 0403:6010 FTDI Dual RS232-HS, "
              "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS-if00-port0\n"
              "/dev/ttyUSB10  USB 0403:6010 FTDI Dual RS232-HS, "
              "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS-if01-port0\n");
}

TEST_F(port_list_linux_test, adapter_fields_come_from_the_usb_device_above_the_tty)
{
    bench_machine(root);
    for (const port_info &port : find_ports(root)) {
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

} // namespace
