// The two helpers every part of the Linux backend reads sysfs and /proc
// with. In a file of their own so that the parts call down into it and
// never back into the listing that calls them.
#include "port_list_linux.h"

#include <algorithm>
#include <fstream>

std::string first_line(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r' ||
                             line.back() == '\t'))
        line.pop_back();
    return line;
}

bool is_number(const std::string &s)
{
    return !s.empty() && s.size() < 12 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
