#include "console_io.h"

#include "stop.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

// Checks what has been written so far, wrote false when this output's own
// write just failed. A failure is told once for every output of the file,
// and not at all when a stop caused it (a reader that went, a write a
// signal cut). The file's error mark alone is another output's failure,
// told by that one with its reason.
void check_output(output &out, bool wrote = true)
{
    const bool flushed = std::fflush(out.file) == 0;
    const int reason = errno;
    if (wrote && flushed && !std::ferror(out.file))
        return;
    if (out.failed)
        return;
    out.failed = true;
    const bool own = !wrote || !flushed;
    if (out.told != nullptr && (!own || out.told->exchange(true)))
        return;
    if (!stop_requested())
        std::fprintf(stderr, "kesta: write error: %s\n", std::strerror(reason != 0 ? reason : EIO));
}

// The text a format gives, whatever its length.
std::string formatted(const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (length < 0) {
        va_end(again);
        return text;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text.assign(large.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

// The ended lines held so far, each after the prefix, in one write: the
// file's own lock keeps another thread's write out of it.
void write_ended_lines(output &out)
{
    std::string lines;
    std::size_t from = 0;
    for (std::size_t end = out.held.find('\n'); end != std::string::npos;
         end = out.held.find('\n', from)) {
        lines += out.prefix;
        lines.append(out.held, from, end + 1 - from);
        from = end + 1;
    }
    if (lines.empty())
        return;
    out.held.erase(0, from);
    if (out.sink) {
        out.sink(lines);
        return;
    }
    check_output(out, std::fwrite(lines.data(), 1, lines.size(), out.file) == lines.size());
}

} // namespace

void say(output &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (out.prefix.empty()) {
        const int written = std::vfprintf(out.file, format, args);
        va_end(args);
        check_output(out, written >= 0);
        return;
    }
    out.held += formatted(format, args);
    va_end(args);
    write_ended_lines(out);
}

void end_output(output &out)
{
    if (out.held.empty())
        return;
    out.held += '\n';
    write_ended_lines(out);
}

bool halted(const output &out)
{
    return out.failed || stop_requested();
}

int finish(output &out, int status)
{
    end_output(out);
    check_output(out);
    if (stop_requested()) {
        // The shell's prompt then starts on a line of its own.
        if (!out.failed) {
            std::fputs("\n", out.file);
            std::fflush(out.file);
        }
        return stop_status();
    }
    return out.failed ? 1 : status;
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
