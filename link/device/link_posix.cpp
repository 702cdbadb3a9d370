// The serial line through the POSIX terminal interface (Linux, macOS, BSD).
//
// The device is opened non-blocking and every transfer waits in poll() against
// a deadline on the monotonic clock, so a byte is waited for at most 100 ms
// whatever signals arrive, and a device that has gone (an unplugged USB
// adapter reports hang-up, EIO or ENXIO) gives -1 at once instead of
// spinning, with why it went.
// A stop asked of kesta ends the wait at once, as a time-out does.
//
// The port is left as it was found: the line setting it had, and its serial
// driver's flags where kesta asked the driver for low latency, go back at
// every release. The operator's own terminal is never taken for the line.
#include "device_link.h"
#include "serial_flags.h"
#include "system_text.h"
#include "wait_ready.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr auto byte_timeout = std::chrono::milliseconds(100);

using steady = std::chrono::steady_clock;

} // namespace

// One open device, and what the open changed, to be put back at release.
struct device_line : backend_line {
    int fd = -1;
    termios setting_before{};
    bool setting_changed = false;
    int flags_before = 0;
    bool flags_changed = false;
};

namespace {

// Raw 8N1 at 115200 in both directions: every byte passes unchanged, nothing
// is echoed, no signals, no flow control of any kind.
void make_line_setting(termios &t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXOFF | IXANY);
#ifdef IUCLC
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    t.c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
}

// tcsetattr succeeds when any part of the change took; a device that kept
// other values for what matters has refused the line setting.
bool line_setting_holds(const termios &t)
{
    return cfgetispeed(&t) == B115200 && cfgetospeed(&t) == B115200 && (t.c_cflag & CSIZE) == CS8 &&
           !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) &&
           !(t.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | ICRNL)) &&
           !(t.c_oflag & OPOST) && !(t.c_lflag & (ICANON | ECHO | ISIG));
}

// The terminal kesta runs in (its controlling terminal, or the terminal of
// one of its standard streams) must keep the operator's setting: taken for
// the line it would be left raw under them, with Ctrl-C dead.
bool is_own_terminal(int fd, const struct stat &device)
{
    const pid_t session = tcgetsid(fd);
    if (session != -1 && session == getsid(0))
        return true;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        struct stat st {};
        if (fstat(stream, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev)
            return true;
    }
    return false;
}

// Low latency hands received bytes on at once, where a USB adapter would
// otherwise hold them for its latency timer (16 ms on FTDI chips) at every
// reply. A driver that has no flags or refuses the change is left as it is.
void ask_low_latency(device_line &line)
{
    int flags = 0;
    if (low_latency_flag == 0 || get_serial_flags(line.fd, &flags) != 0 ||
        (flags & low_latency_flag))
        return;
    if (set_serial_flags(line.fd, flags | low_latency_flag) == 0) {
        line.flags_before = flags;
        line.flags_changed = true;
    }
}

// Bytes still queued for the line go out at the line's speed before the
// setting changes under them; a queue that does not empty (a stalled
// adapter) is waited for no longer than a byte's time-out.
void let_output_drain(int fd)
{
    const auto give_up = steady::now() + byte_timeout;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && steady::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Releases what open_port took, in the reverse order.
void release(device_line &line, bool exclusive)
{
    const int fd = line.fd;
    if (line.flags_changed)
        set_serial_flags(fd, line.flags_before);
    line.flags_changed = false;
    if (line.setting_changed) {
        let_output_drain(fd);
        tcsetattr(fd, TCSANOW, &line.setting_before);
    }
    line.setting_changed = false;
    if (exclusive)
        ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
    line.fd = -1;
}

// A failed open: the device released, nothing kept.
device_line *open_failed(device_line *line, bool exclusive, std::string *why, std::string reason)
{
    release(*line, exclusive);
    delete line;
    *why = std::move(reason);
    return nullptr;
}

// The line went away: kept once, with why; -1 for the caller to return.
int went_away(std::string *gone, const std::string &reason)
{
    if (gone->empty())
        *gone = reason;
    return -1;
}

} // namespace

backend_line *device_open_port(const port_address &address, std::string *why)
{
    const int fd = open(address.typed.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = system_text(static_cast<unsigned long>(errno));
        return nullptr;
    }

    // Only a terminal device can carry the line setting: refuse regular
    // files, FIFOs and the like before anything is written to them.
    struct stat st {};
    termios t{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &t) != 0) {
        close(fd);
        *why = "not a terminal";
        return nullptr;
    }
    if (is_own_terminal(fd, st)) {
        close(fd);
        *why = "kesta's own terminal";
        return nullptr;
    }

    // Another holder keeps the device and its settings untouched.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        *why = "held by another program";
        return nullptr;
    }
    auto *line = new device_line;
    line->fd = fd;
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        return open_failed(line, false, why, system_text(static_cast<unsigned long>(error)));
    }

    line->setting_before = t;
    line->setting_changed = true;
    make_line_setting(t);
    termios applied{};
    if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &applied) != 0 ||
        !line_setting_holds(applied))
        return open_failed(line, true, why, "the line setting was refused");

    // Pseudo-terminals have no modem lines and refuse these: not a failure.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &dtr);
    ioctl(fd, TIOCMBIS, &rts);
    ask_low_latency(*line);
    return line;
}

void device_close_port(backend_line *line)
{
    auto *device = static_cast<device_line *>(line);
    release(*device, true);
    delete device;
}

int device_receive_byte(backend_line *line, std::string *gone)
{
    auto *device = static_cast<device_line *>(line);
    const int fd = device->fd;
    const auto deadline = steady::now() + byte_timeout;
    for (;;) {
        unsigned char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n == 1)
            return c;
        if (n == 0)
            return went_away(gone, "the device closed");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return went_away(gone, system_text(static_cast<unsigned long>(errno)));
        const int ready = wait_ready(fd, POLLIN, deadline);
        if (ready < 0)
            return went_away(gone, "the device hung up");
        if (ready == 0)
            return -1;
    }
}

int device_send_byte(backend_line *line, int byte, std::string *gone)
{
    auto *device = static_cast<device_line *>(line);
    const int fd = device->fd;
    const auto deadline = steady::now() + byte_timeout;
    const unsigned char c = static_cast<unsigned char>(byte & 0xFF);
    for (;;) {
        ssize_t n = write(fd, &c, 1);
        if (n == 1)
            return 1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            went_away(gone, system_text(static_cast<unsigned long>(errno)));
            return 0;
        }
        const int ready = wait_ready(fd, POLLOUT, deadline);
        if (ready < 0)
            went_away(gone, "the device hung up");
        if (ready != 1)
            return 0;
    }
}
