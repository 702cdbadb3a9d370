// kesta --list on macOS and the BSDs against a /dev of the test's own: the
// call-out devices only, without their dial-in twins and FreeBSD's settings
// companions.
#include "fake_tree.h"
#include "port_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class port_list_bsd_test : public fake_tree::listing_test {};

TEST_F(port_list_bsd_test, call_out_devices_in_name_order)
{
    for (const char *name :
         {"cu.usbserial-A50285BI", "tty.usbserial-A50285BI", "cu.Bluetooth-Incoming-Port",
          "tty.Bluetooth-Incoming-Port", "cuaU0", "cuaU0.init", "cuaU0.lock", "ttyU0", "cuau10",
          "cuau2", "cu.", "cua", "null", "console", "cu", "cuse"})
        fake_tree::file(root, std::string("dev/") + name, "");
    EXPECT_EQ(listing(), "/dev/cu.Bluetooth-Incoming-Port\n"
                         "/dev/cu.usbserial-A50285BI\n"
                         "/dev/cuaU0\n"
                         "/dev/cuau2\n"
                         "/dev/cuau10\n");
}

TEST_F(port_list_bsd_test, no_call_out_devices_is_no_ports)
{
    for (const char *name : {"null", "tty.usbserial-A50285BI", "ttyU0", "cuaU0.init"})
        fake_tree::file(root, std::string("dev/") + name, "");
    EXPECT_EQ(listing(), "No serial ports found.\n");
}

TEST_F(port_list_bsd_test, no_dev_at_all_is_no_ports)
{
    EXPECT_EQ(listing(), "No serial ports found.\n");
}

} // namespace
