// The serial line through the POSIX terminal interface (Linux, macOS, BSD).
//
// The device is opened non-blocking and every transfer waits in poll() against
// a deadline on the monotonic clock, so a byte is waited for at most 100 ms
// whatever signals arrive, and a device that has gone (an unplugged USB
// adapter reports hang-up or EIO) gives -1 at once instead of spinning.
// A stop asked of kesta ends the wait at once, as a time-out does.
//
// The port is left as it was found: the line setting it had, and its serial
// driver's flags where kesta asked the driver for low latency, go back at
// every release. The operator's own terminal is never taken for the line.
#include "failure.h"
#include "link_backends.h"
#include "serial_flags.h"
#include "stop.h"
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

constexpr int no_port = -1;
constexpr auto byte_timeout = std::chrono::milliseconds(100);

int port_handle = no_port;
std::string open_error;

// What the open changed, to be put back at release.
termios setting_before{};
bool setting_changed = false;
int flags_before = 0;
bool flags_changed = false;

using steady = std::chrono::steady_clock;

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
void ask_low_latency(int fd)
{
    int flags = 0;
    if (low_latency_flag == 0 || get_serial_flags(fd, &flags) != 0 || (flags & low_latency_flag))
        return;
    if (set_serial_flags(fd, flags | low_latency_flag) == 0) {
        flags_before = flags;
        flags_changed = true;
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
void release(int fd, bool exclusive)
{
    if (flags_changed)
        set_serial_flags(fd, flags_before);
    flags_changed = false;
    if (setting_changed) {
        let_output_drain(fd);
        tcsetattr(fd, TCSANOW, &setting_before);
    }
    setting_changed = false;
    if (exclusive)
        ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
}

} // namespace

int device_open_port(const char *name)
{
    if (port_handle != no_port)
        device_close_port();

    open_error.clear();
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed_code(open_error, errno);

    // Only a terminal device can carry the line setting: refuse regular
    // files, FIFOs and the like before anything is written to them.
    struct stat st {};
    termios t{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &t) != 0) {
        close(fd);
        return failed(open_error, "not a terminal");
    }
    if (is_own_terminal(fd, st)) {
        close(fd);
        return failed(open_error, "kesta's own terminal");
    }

    // Another holder keeps the device and its settings untouched.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return failed(open_error, "held by another program");
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        release(fd, false);
        return failed_code(open_error, error);
    }

    setting_before = t;
    setting_changed = true;
    make_line_setting(t);
    termios applied{};
    if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &applied) != 0 ||
        !line_setting_holds(applied)) {
        release(fd, true);
        return failed(open_error, "the line setting was refused");
    }

    // Pseudo-terminals have no modem lines and refuse these: not a failure.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &dtr);
    ioctl(fd, TIOCMBIS, &rts);
    ask_low_latency(fd);

    port_handle = fd;
    return 0;
}

const char *device_open_port_error()
{
    return open_error.c_str();
}

void device_close_port()
{
    if (port_handle == no_port)
        return;
    release(port_handle, true);
    port_handle = no_port;
}

int device_receive_byte()
{
    if (port_handle == no_port)
        return -1;
    const auto deadline = steady::now() + byte_timeout;
    for (;;) {
        unsigned char c = 0;
        ssize_t n = read(port_handle, &c, 1);
        if (n == 1)
            return c;
        if (n == 0)
            return -1; // end of file: the device has gone
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (wait_ready(port_handle, POLLIN, deadline) != 1)
            return -1;
    }
}

int device_send_byte(int byte)
{
    if (port_handle == no_port)
        return 0;
    const auto deadline = steady::now() + byte_timeout;
    const unsigned char c = static_cast<unsigned char>(byte & 0xFF);
    for (;;) {
        ssize_t n = write(port_handle, &c, 1);
        if (n == 1)
            return 1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        if (wait_ready(port_handle, POLLOUT, deadline) != 1)
            return 0;
    }
}
