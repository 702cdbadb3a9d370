// A port name parsed once into what it names, and the name handed to
// CreateFileA: bare COMn names go through the device namespace so COM10 and
// up can be opened; everything else is left alone.
#include "port_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <cstdlib>
#endif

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

// The device a record names: a network name as typed, a device by what it
// leads to.
TEST(port_device, names_what_the_port_leads_to)
{
    for (const char *net : {"rfc2217://bench-7:2001", "socket://127.0.0.1"})
        EXPECT_EQ(port_device(parse_port_name(net)), net);
#ifdef _WIN32
    EXPECT_EQ(port_device(parse_port_name("COM12")), "\\\\.\\COM12");
    EXPECT_EQ(port_device(parse_port_name("\\\\.\\COM3")), "\\\\.\\COM3");
#else
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "kesta-port-device-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const fs::path real = fs::canonical(dir);
    {
        std::FILE *f = std::fopen((real / "ttyUSB0").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    fs::create_directory(real / "by-id");
    fs::create_symlink("../ttyUSB0", real / "by-id" / "usb-adapter");
    // Every link and every "..", as udev's names lead to the device.
    EXPECT_EQ(port_device(parse_port_name(dir + "/by-id/../by-id/usb-adapter")),
              (real / "ttyUSB0").string());
    // A name that leads nowhere is kept as typed.
    const std::string missing = dir + "/by-id/gone";
    EXPECT_EQ(port_device(parse_port_name(missing)), missing);
    EXPECT_EQ(port_device(parse_port_name("COM12")), "COM12");
    std::error_code ignored;
    fs::remove_all(real, ignored);
#endif
}

} // namespace
