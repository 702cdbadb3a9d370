// Serial driver flags through Linux's serial_struct. A normal user may change
// the flags in the user mask (low latency among them) as long as the rest of
// the struct goes back as the driver gave it, so every change is a read of
// the whole struct and a write of it with only the flags replaced.
#include "serial_flags.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

const int low_latency_flag = ASYNC_LOW_LATENCY;

int get_serial_flags(int fd, int *flags)
{
    serial_struct s{};
    if (ioctl(fd, TIOCGSERIAL, &s) != 0)
        return -1;
    *flags = s.flags;
    return 0;
}

int set_serial_flags(int fd, int flags)
{
    serial_struct s{};
    if (ioctl(fd, TIOCGSERIAL, &s) != 0)
        return -1;
    s.flags = flags;
    return ioctl(fd, TIOCSSERIAL, &s) == 0 ? 0 : -1;
}
