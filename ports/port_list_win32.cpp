// Serial ports on Windows: the system's own list of COM ports, the registry
// key HARDWARE\DEVICEMAP\SERIALCOMM. Each value there is one present port:
// its data the COM name the operator gives kesta, its name the driver's
// device object (\Device\Serial0 for a built-in UART, \Device\VCP0 for an
// FTDI adapter, \Device\USBSER000 for a USB CDC modem), shown beside it.
//
// An FTDI adapter's latency timer is a setting of its driver, the value
// LatencyTimer in the "Device Parameters" key of its device instance under
// SYSTEM\CurrentControlSet\Enum\FTDIBUS, beside the PortName it was given.
// A program cannot change it; the operator can, in Device Manager.
//
// Whether another program has a port open Windows tells only to one that
// opens it, which a listing must not do: a port in the list is present, and
// that is all that is said.
#include "port_list.h"

#include <map>

#include <windows.h>

namespace {

// root "" is the machine's own HKEY_LOCAL_MACHINE; tests give a key of their
// own under HKEY_CURRENT_USER holding the same layout.
HKEY open_key(const std::string &root, const std::string &path)
{
    const HKEY base = root.empty() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::string full = root.empty() ? path : root + "\\" + path;
    HKEY key = NULL;
    if (RegOpenKeyExA(base, full.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return NULL;
    return key;
}

std::vector<std::string> subkeys(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        const LONG status = RegEnumKeyExA(key, index, name, &size, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_SUCCESS)
            names.emplace_back(name, size);
    }
    return names;
}

// Each FTDI port's latency timer in milliseconds, by its COM name.
std::map<std::string, DWORD> ftdi_latencies(const std::string &root)
{
    std::map<std::string, DWORD> latencies;
    const std::string ftdibus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
    HKEY bus = open_key(root, ftdibus);
    if (bus == NULL)
        return latencies;
    for (const std::string &device : subkeys(bus)) {
        HKEY device_key = NULL;
        if (RegOpenKeyExA(bus, device.c_str(), 0, KEY_READ, &device_key) != ERROR_SUCCESS)
            continue;
        for (const std::string &instance : subkeys(device_key)) {
            HKEY parameters = NULL;
            const std::string path = instance + "\\Device Parameters";
            if (RegOpenKeyExA(device_key, path.c_str(), 0, KEY_READ, &parameters) != ERROR_SUCCESS)
                continue;
            char port[64];
            DWORD port_size = sizeof port - 1;
            DWORD type = 0;
            DWORD latency = 0;
            DWORD latency_size = sizeof latency;
            DWORD latency_type = 0;
            if (RegQueryValueExA(parameters, "PortName", NULL, &type,
                                 reinterpret_cast<BYTE *>(port), &port_size) == ERROR_SUCCESS &&
                type == REG_SZ &&
                RegQueryValueExA(parameters, "LatencyTimer", NULL, &latency_type,
                                 reinterpret_cast<BYTE *>(&latency),
                                 &latency_size) == ERROR_SUCCESS &&
                latency_type == REG_DWORD) {
                port[port_size] = 0;
                latencies.emplace(port, latency);
            }
            RegCloseKey(parameters);
        }
        RegCloseKey(device_key);
    }
    RegCloseKey(bus);
    return latencies;
}

std::string latency_text(DWORD ms)
{
    const std::string text = "latency timer " + std::to_string(ms) + " ms";
    if (ms <= 1)
        return text;
    return text + " (set 1 ms: Device Manager, the port's Properties, Port Settings, "
                  "Advanced, Latency Timer)";
}

} // namespace

// Windows keeps no kernel console on a COM port: there is none to find.
bool is_system_console(const std::string & /*root*/, const std::string & /*name*/)
{
    return false;
}

port_user this_user()
{
    return {};
}

std::vector<port_info> find_ports(const std::string &root, const port_user & /*user*/)
{
    std::vector<port_info> ports;
    HKEY key = open_key(root, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    if (key == NULL)
        return ports; // no key: no serial port is present
    const std::map<std::string, DWORD> latencies = ftdi_latencies(root);

    for (DWORD index = 0;; ++index) {
        char value_name[256];
        DWORD value_name_size = sizeof value_name;
        BYTE data[256];
        DWORD data_size = sizeof data - 1;
        DWORD type = 0;
        const LONG status =
            RegEnumValueA(key, index, value_name, &value_name_size, NULL, &type, data, &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue; // not text, or too long for a COM name: not a port
        // Registry strings need not end with a NUL.
        data[data_size] = 0;
        port_info port;
        port.name = reinterpret_cast<const char *>(data);
        if (port.name.empty())
            continue;
        port.other.assign(value_name, value_name_size);
        const auto latency = latencies.find(port.name);
        if (latency != latencies.end())
            port.latency = latency_text(latency->second);
        port.status = "present; whether it is in use shows only at open";
        ports.push_back(port);
    }
    RegCloseKey(key);
    return ports;
}
