#include "console_io.h"

#include "console.h"
#include "stop.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool output_failed = false;

// Checks what has been written so far. A failure is told once, and not at
// all when a stop caused it (a reader that went, a write a signal cut).
void check_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    const int reason = errno;
    if (output_failed)
        return;
    output_failed = true;
    if (!stop_requested())
        std::fprintf(stderr, "kesta: write error: %s\n", std::strerror(reason != 0 ? reason : EIO));
}

} // namespace

int finish(int status)
{
    check_output();
    if (stop_requested()) {
        // The shell's prompt then starts on a line of its own.
        if (!output_failed) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
        return stop_status();
    }
    return output_failed ? 1 : status;
}

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    check_output();
}

bool pass_halted()
{
    return output_failed || stop_requested();
}

int read_key()
{
    const int key = std::getchar();
    if (key == EOF && stop_requested())
        std::clearerr(stdin);
    return key;
}

bool read_line(std::string *line)
{
    constexpr std::size_t most_kept = 1024;
    line->clear();
    int key = read_key();
    if (key == EOF)
        return false;
    for (; key != EOF && key != '\n'; key = read_key())
        if (line->size() < most_kept)
            line->push_back(static_cast<char>(key));
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

void say_failure(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say("%s", text);
    std::string_view failure = text;
    while (!failure.empty() && failure.front() == '\n')
        failure.remove_prefix(1);
    while (!failure.empty() && failure.back() == '\n')
        failure.remove_suffix(1);
    keep_failure(failure);
}
