// A port name parsed once into what it names, and the name handed to
// CreateFileA: bare COMn names go through the device namespace so COM10 and
// up can be opened; everything else is left alone.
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

struct parse_case {
    const char *typed;
    port_kind kind;
    const char *host;
    const char *service;
    const char *unusable; // "" when the name can work
};

const parse_case parse_cases[] = {
    {"/dev/ttyUSB0", port_kind::device, "", "", ""},
    {"COM4", port_kind::device, "", "", ""},
    {"rfc2217://bench-7:2001", port_kind::rfc2217, "bench-7", "2001", ""},
    {"RFC2217://[::1]:02001", port_kind::rfc2217, "::1", "2001", ""},
    {"socket://127.0.0.1:7000", port_kind::socket, "127.0.0.1", "7000", ""},
    {"socket://127.0.0.1", port_kind::socket, "", "", "no port number after the host (HOST:PORT)"},
    {"rfc2217://host:0", port_kind::rfc2217, "", "", "the port is not a number 1..65535"},
};

TEST(parse_port_name, names_what_the_port_is_once)
{
    for (const parse_case &c : parse_cases) {
        const port_address a = parse_port_name(c.typed);
        EXPECT_EQ(a.typed, c.typed);
        EXPECT_EQ(a.kind, c.kind) << c.typed;
        EXPECT_EQ(is_network(a), c.kind != port_kind::device) << c.typed;
        EXPECT_EQ(a.host, c.host) << c.typed;
        EXPECT_EQ(a.service, c.service) << c.typed;
        EXPECT_EQ(a.unusable, c.unusable) << c.typed;
    }
}

} // namespace
