/*
 * Builds the simulator's trace lines and writes them to standard error. trace_start makes a tracer
 * and trace_socket derives a marked copy from one; trace_bytes turns bytes into text and passes it
 * to trace, which alone checks quiet and writes. describe_line stands apart: it turns a termios
 * into text and prints nothing.
 */
#include "trace.h"

#include <chrono>
#include <cstdio>
#include <termios.h>

namespace {

struct speed_name {
    speed_t code;
    long baud;
};

// Speed codes need not equal the baud (Linux has 13 for B9600), so they are looked up here.
const speed_name speeds[] = {
    {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
#ifdef B460800
    {B460800, 460800}, {B921600, 921600},
#endif
};

std::string baud_text(speed_t code)
{
    for (const speed_name &s : speeds)
        if (s.code == code)
            return std::to_string(s.baud);
    // A speed outside the table still shows, as its raw code.
    return "speed#" + std::to_string(static_cast<unsigned long>(code));
}

void flag(std::string &out, bool on, const char *name)
{
    out += on ? " " : " -";
    out += name;
}

} // namespace

tracer trace_start(bool quiet)
{
    tracer out;
    out.quiet = quiet;
    return out;
}

tracer trace_socket(const tracer &all, int socket)
{
    // Copying keeps start and quiet, so times stay comparable between sockets; an earlier mark is
    // replaced.
    tracer out = all;
    out.mark = "[" + std::to_string(socket) + "] ";
    return out;
}

void trace(const tracer &out, std::string_view kind, std::string_view text)
{
    if (out.quiet)
        return;
    // The views need not end in a null, so their lengths are passed along.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - out.start)
            .count();
    // One write per line, so a trace shared with another program, or with
    // the other modules' threads, stays whole.
    std::fprintf(stderr, "%9.1f ms  %s%-8.*s %.*s\n", ms, out.mark.c_str(),
                 static_cast<int>(kind.size()), kind.data(), static_cast<int>(text.size()),
                 text.data());
}

void trace_bytes(const tracer &out, std::string_view kind, std::string_view bytes,
                 std::string_view note)
{
    std::string text = printable(bytes);
    if (!note.empty()) {
        // Pads short text so notes line up: "!B=170;" grows from 7 characters to 14, then a space.
        // Longer text is never cut.
        if (text.size() < 14)
            text.resize(14, ' ');
        text += ' ';
        text += note;
    }
    trace(out, kind, text);
}

std::string describe_line(const termios &t)
{
    std::string out = baud_text(cfgetospeed(&t));
    speed_t in = cfgetispeed(&t);
    // Input speed 0 means the same as output. Output 9600 with input 1200 gives "9600(in 1200)".
    if (in != 0 && in != cfgetospeed(&t))
        out += "(in " + baud_text(in) + ")";
    out += ' ';
    switch (t.c_cflag & CSIZE) {
    case CS5:
        out += '5';
        break;
    case CS6:
        out += '6';
        break;
    case CS7:
        out += '7';
        break;
    default:
        out += '8';
        break;
    }
    // PARODD counts only while PARENB is set.
    out += (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    out += (t.c_cflag & CSTOPB) ? '2' : '1';
    // A flag not listed here can change without changing the text.
    flag(out, t.c_cflag & CRTSCTS, "crtscts");
    flag(out, t.c_iflag & IXON, "ixon");
    flag(out, t.c_iflag & IXOFF, "ixoff");
    flag(out, t.c_iflag & ICRNL, "icrnl");
    flag(out, t.c_iflag & INLCR, "inlcr");
    flag(out, t.c_iflag & IGNCR, "igncr");
    flag(out, t.c_iflag & ISTRIP, "istrip");
    flag(out, t.c_oflag & OPOST, "opost");
    flag(out, t.c_lflag & ICANON, "icanon");
    flag(out, t.c_lflag & ECHO, "echo");
    flag(out, t.c_lflag & ISIG, "isig");
    return out;
}
