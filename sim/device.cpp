/*
 * Makes and ends the pseudo-terminal that stands in for a serial port, with its optional link and
 * output files. device_open has to come first; it fills the descriptors that the other functions
 * use, where -1 means not open. The end comes through device_hang_up, which also marks the device
 * as hung up, or through device_close, which may follow it.
 */
#include "device.h"
#include "trace.h"
#include "write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Raw, but deliberately not kesta's line: a test can tell that kesta set
// 115200 8N1 without flow control and without CR translation itself. (A
// Linux pseudo-terminal keeps 8 data bits without parity whatever is asked;
// speed, stop bits and the flags stick.)
void set_initial_line(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) < 0)
        return;
    // Has to come before the flags below, because it clears parity, IXON and ICRNL and sets 8 data
    // bits.
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // The size is a field of several bits, so it is emptied first; CS7 set on top of CS8 would
    // still read as CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    t.c_iflag |= IXON | ICRNL;
    tcsetattr(fd, TCSANOW, &t);
}

int open_pty(device &pty)
{
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0 || grantpt(pty.master) < 0 || unlockpt(pty.master) < 0) {
        std::perror("kesta-sim: pseudo-terminal");
        return -1;
    }
    const char *name = ptsname(pty.master);
    if (name == nullptr) {
        std::perror("kesta-sim: ptsname");
        return -1;
    }
    pty.path = name;
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) {
        std::perror("kesta-sim: open the device side");
        return -1;
    }
    set_initial_line(pty.slave);
    // commands_read counts on this: it reads until EAGAIN, and a blocking master would hold it
    // there once the bytes ran out.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    return 0;
}

int make_link(const device &pty)
{
    const std::string &link = pty.link_path;
    struct stat st {};
    // lstat looks at the link itself, so a link whose pseudo-terminal is gone is still found. stat
    // would fail on it, and symlink would then refuse the name as taken.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "kesta-sim: --link %s exists and is not a symbolic link\n",
                         link.c_str());
            return -1;
        }
        unlink(link.c_str()); // left behind by a simulator that was killed
    }
    if (symlink(pty.path.c_str(), link.c_str()) < 0) {
        std::fprintf(stderr, "kesta-sim: --link %s: %s\n", link.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

void remove_link(const device &pty)
{
    if (!pty.link_path.empty())
        unlink(pty.link_path.c_str());
}

int open_output(const std::string &path, const char *what)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::fprintf(stderr, "kesta-sim: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return fd;
}

} // namespace

int device_open(device &d, const socket_settings &s)
{
    d.link_path = s.link_path;
    if (open_pty(d) < 0)
        return -1;
    if (!s.record_path.empty() && (d.record = open_output(s.record_path, "--record")) < 0)
        return -1;
    if (!s.report_path.empty() && (d.report = open_output(s.report_path, "--report-line")) < 0)
        return -1;
    // The link comes last, so whoever waits for it to appear finds the device and the files ready.
    if (!s.link_path.empty() && make_link(d) < 0)
        return -1;
    return 0;
}

void device_record(device &d, unsigned char byte)
{
    if (d.record < 0)
        return;
    const char one = static_cast<char>(byte);
    write_all(d.record, std::string_view(&one, 1), nullptr);
}

void device_report(device &d, const std::string &line)
{
    if (d.report >= 0)
        write_all(d.report, line + "\n", nullptr);
}

void device_hang_up(device &d, long commands)
{
    trace(d.out, "hang-up",
          "device removed after " + std::to_string(commands) +
              " commands, as an unplugged adapter");
    close(d.master);
    close(d.slave);
    // Keeps a later device_close from closing these numbers again, when the system may already
    // have given them to another file.
    d.master = d.slave = -1;
    remove_link(d);
    d.hung_up = true;
}

void device_close(device &d)
{
    remove_link(d);
    if (d.master >= 0)
        close(d.master);
    if (d.slave >= 0)
        close(d.slave);
    d.master = d.slave = -1;
}
