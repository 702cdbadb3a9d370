// kesta --list on Windows against a registry key of the test's own, shaped
// as the system's HARDWARE\DEVICEMAP\SERIALCOMM: one value per present port,
// the driver's device name holding the COM name.
#include "port_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

namespace {

class port_list_win32_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = "Software\\kesta_tests_" + std::to_string(GetCurrentProcessId());
        root = parent + "\\SERIALCOMM";
        RegDeleteTreeA(HKEY_CURRENT_USER, parent.c_str());
    }
    void TearDown() override
    {
        if (key != NULL)
            RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, parent.c_str());
    }

    void make_key()
    {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, NULL, 0, KEY_WRITE, NULL,
                                  &key, NULL),
                  ERROR_SUCCESS);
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

    std::string parent;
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
    EXPECT_EQ(listing(), "COM1  \\Device\\Serial0\n"
                         "COM2  \\Device\\USBSER000\n"
                         "COM3  \\Device\\NoNul\n"
                         "COM10  \\Device\\VCP0\n");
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
