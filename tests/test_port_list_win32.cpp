// kesta --list on Windows against a registry key of the test's own that
// holds the system's layout: HARDWARE\DEVICEMAP\SERIALCOMM with one value per
// present port, the driver's device name holding the COM name, and the FTDI
// driver's device keys under SYSTEM\CurrentControlSet\Enum\FTDIBUS.
#include "port_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

namespace {

// Whether a port is in use Windows tells only to a program that opens it.
const std::string present = "present; whether it is in use shows only at open";

class port_list_win32_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = "Software\\kesta_tests_" + std::to_string(GetCurrentProcessId());
        RegDeleteTreeA(HKEY_CURRENT_USER, root.c_str());
    }
    void TearDown() override
    {
        if (key != NULL)
            RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, root.c_str());
    }

    void make_key()
    {
        const std::string path = root + "\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_WRITE, NULL,
                                  &key, NULL),
                  ERROR_SUCCESS);
    }

    // One FTDI port's Device Parameters; latency_type 0 leaves LatencyTimer out.
    void ftdi_port(const char *device, const char *port_name, DWORD latency_type, DWORD latency)
    {
        const std::string path = root + "\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\" + device +
                                 "\\0000\\Device Parameters";
        HKEY parameters = NULL;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_WRITE, NULL,
                                  &parameters, NULL),
                  ERROR_SUCCESS);
        RegSetValueExA(parameters, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE *>(port_name),
                       static_cast<DWORD>(std::strlen(port_name) + 1));
        if (latency_type == REG_DWORD)
            RegSetValueExA(parameters, "LatencyTimer", 0, REG_DWORD,
                           reinterpret_cast<const BYTE *>(&latency), sizeof latency);
        else if (latency_type == REG_SZ)
            RegSetValueExA(parameters, "LatencyTimer", 0, REG_SZ,
                           reinterpret_cast<const BYTE *>("16"), 3);
        RegCloseKey(parameters);
    }

    // The bytes as given: a registry string need not end with its NUL.
    void value(const char *name, DWORD type, const void *bytes, DWORD size)
    {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(bytes), size),
                  ERROR_SUCCESS)
            << name;
    }
    void text(const char *name, const char *com)
    {
        value(name, REG_SZ, com, static_cast<DWORD>(std::strlen(com) + 1));
    }

    std::string listing()
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(list_ports(root), 0);
        return testing::internal::GetCapturedStdout();
    }

    std::string root;
    HKEY key = NULL;
};

TEST_F(port_list_win32_test, present_ports_in_number_order)
{
    make_key();
    text("\\Device\\Serial0", "COM1");
    text("\\Device\\VCP0", "COM10");
    text("\\Device\\USBSER000", "COM2");
    value("\\Device\\NoNul", REG_SZ, "COM3", 4);
    const DWORD number = 5;
    value("\\Device\\Number", REG_DWORD, &number, sizeof number);
    text("\\Device\\Empty", "");
    const std::string long_text(300, 'C');
    text("\\Device\\TooLong", long_text.c_str());
    EXPECT_EQ(listing(), "COM1  \\Device\\Serial0  -- " + present +
                             "\n"
                             "COM2  \\Device\\USBSER000  -- " +
                             present +
                             "\n"
                             "COM3  \\Device\\NoNul  -- " +
                             present +
                             "\n"
                             "COM10  \\Device\\VCP0  -- " +
                             present + "\n");
}

// The latency timer comes from the FTDI device key whose PortName is the
// port; above 1 ms the line says where to lower it.
TEST_F(port_list_win32_test, ftdi_ports_show_their_latency_timer)
{
    make_key();
    text("\\Device\\VCP0", "COM10");
    text("\\Device\\VCP1", "COM5");
    text("\\Device\\VCP2", "COM6");
    text("\\Device\\VCP3", "COM8");
    text("\\Device\\Serial0", "COM1");
    ftdi_port("VID_0403+PID_6001+A50285BIA", "COM10", REG_DWORD, 16);
    ftdi_port("VID_0403+PID_6015+DK0AB1CDA", "COM5", REG_DWORD, 1);
    ftdi_port("VID_0403+PID_6001+A7001234A", "COM7", REG_DWORD, 2); // not plugged in
    ftdi_port("VID_0403+PID_6010+FT1Z2Y3XA", "COM6", REG_SZ, 0);    // not a number
    ftdi_port("VID_0403+PID_6010+FT1Z2Y3XB", "COM8", 0, 0);         // never set
    EXPECT_EQ(
        listing(),
        "COM1  \\Device\\Serial0  -- " + present +
            "\n"
            "COM5  \\Device\\VCP1, latency timer 1 ms  -- " +
            present +
            "\n"
            "COM6  \\Device\\VCP2  -- " +
            present +
            "\n"
            "COM8  \\Device\\VCP3  -- " +
            present +
            "\n"
            "COM10  \\Device\\VCP0, latency timer 16 ms (set 1 ms: Device Manager, the port's "
            "Properties, Port Settings, Advanced, Latency Timer)  -- " +
            present + "\n");
}

TEST_F(port_list_win32_test, empty_key_is_no_ports)
{
    make_key();
    EXPECT_EQ(listing(), "No serial ports found.\n");
}

TEST_F(port_list_win32_test, missing_key_is_no_ports)
{
    EXPECT_EQ(listing(), "No serial ports found.\n");
}

} // namespace
