// The name CreateFileA is given for the port the operator typed.
//
// A bare "COMn" (any number, any letter case) becomes "\\.\COMn": the bare
// form only opens COM1..COM9, the device-namespace form opens every number.
// Any other name (already prefixed, a full device path, something odd) goes
// through unchanged. Messages keep showing the typed name, never this one.
#ifndef KESTA_PORT_NAME_H
#define KESTA_PORT_NAME_H

#include <string>
#include <string_view>

std::string port_device_path(std::string_view typed_name);

#endif
