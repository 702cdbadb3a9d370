// The name handed to CreateFileA: bare COMn names go through the device
// namespace so COM10 and up can be opened; everything else is left alone.
#include "port_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct name_case {
    const char *typed;
    const char *device;
};

const name_case name_cases[] = {
    {"COM1", "\\\\.\\COM1"},
    {"COM4", "\\\\.\\COM4"},
    {"COM10", "\\\\.\\COM10"}, // the bare form cannot open this one
    {"COM256", "\\\\.\\COM256"},
    {"com12", "\\\\.\\com12"}, // case kept as typed
    {"cOm7", "\\\\.\\cOm7"},
    {"COM0", "\\\\.\\COM0"},
    {"\\\\.\\COM10", "\\\\.\\COM10"}, // already in the device namespace
    {"COM", "COM"},                   // no number: not a port name to rewrite
    {"COM1:", "COM1:"},
    {"COM 3", "COM 3"},
    {"COMx", "COMx"},
    {"xCOM3", "xCOM3"},
    {"COM3x", "COM3x"},
    {"LPT1", "LPT1"},
    {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"", ""},
};

TEST(port_device_path, maps_only_bare_com_names)
{
    for (const name_case &c : name_cases)
        EXPECT_EQ(port_device_path(c.typed), std::string(c.device))
            << "typed name: \"" << c.typed << "\"";
}

} // namespace
