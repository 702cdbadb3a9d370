// Serial ports on Windows: the system's own list of COM ports, the registry
// key HARDWARE\DEVICEMAP\SERIALCOMM. Each value there is one present port:
// its data the COM name the operator gives kesta, its name the driver's
// device object (\Device\Serial0 for a built-in UART, \Device\VCP0 for an
// FTDI adapter, \Device\USBSER000 for a USB CDC modem), shown beside it.
#include "port_list.h"

#include <windows.h>

// root "" reads the system's list; tests give a key of their own under
// HKEY_CURRENT_USER that holds values of the same shape.
std::vector<port_info> find_ports(const std::string &root)
{
    std::vector<port_info> ports;
    HKEY key = NULL;
    const HKEY base = root.empty() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const char *path = root.empty() ? "HARDWARE\\DEVICEMAP\\SERIALCOMM" : root.c_str();
    if (RegOpenKeyExA(base, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports; // no key: no serial port is present

    for (DWORD index = 0;; ++index) {
        char value_name[256];
        DWORD value_name_size = sizeof value_name;
        BYTE data[256];
        DWORD data_size = sizeof data - 1;
        DWORD type = 0;
        const LONG status = RegEnumValueA(key, index, value_name, &value_name_size, NULL, &type,
                                          data, &data_size);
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
        ports.push_back(port);
    }
    RegCloseKey(key);
    return ports;
}
