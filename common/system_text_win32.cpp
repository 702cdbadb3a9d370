/*
 * Fetches the system's message and trims its end. A failed FormatMessageA returns 0, so said is
 * empty and the number is given instead.
 */
#include "system_text.h"

#include <cstring>

#include <windows.h>

std::string system_text(unsigned long code)
{
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                   code, 0, text, sizeof text, NULL);
    std::string said(text, n);
    while (!said.empty() && std::strchr("\r\n .", said.back()) != nullptr)
        said.pop_back();
    return said.empty() ? "error " + std::to_string(code) : said;
}
