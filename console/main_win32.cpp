// kesta.exe: the command line as the user typed it. The narrow argv holds it
// in the ANSI code page, where "José" may already have lost its é; the wide
// command line has every character, and kesta works in UTF-8.
#include "driver.h"

#include "stop.h"

#include <string>
#include <vector>

#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

namespace {

std::string utf8_of(const wchar_t *wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back(); // the terminating NUL
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else opens a file: the device must never land on a
    // closed standard stream.
    if (guard_standard_streams() != 0)
        return 1;
    stop_watch();
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return run_kesta(argc, argv);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    std::vector<char *> texts;
    for (std::string &arg : args)
        texts.push_back(arg.data());
    texts.push_back(nullptr);
    return run_kesta(count, texts.data());
}
