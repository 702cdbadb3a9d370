#include "port_name.h"

namespace {

bool is_bare_com_name(std::string_view name)
{
    if (name.size() < 4)
        return false;
    const char com[] = {'c', 'o', 'm'};
    for (int i = 0; i < 3; ++i) {
        // ASCII only: the locale must not decide what a port name is.
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != com[i])
            return false;
    }
    for (std::string_view::size_type i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

}

std::string port_device_path(std::string_view typed_name)
{
    std::string path;
    if (is_bare_com_name(typed_name))
        path = "\\\\.\\";
    path += typed_name;
    return path;
}
