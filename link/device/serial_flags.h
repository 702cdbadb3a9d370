// The serial driver's own flags of an open port, where the platform has
// them (Linux's TIOCGSERIAL and TIOCSSERIAL); the POSIX link asks for low
// latency through these and puts the port's flags back at release.
//
//   get_serial_flags(fd, &flags)  0 with the driver's flags, or -1 where
//                                 the driver has none (a pseudo-terminal, a
//                                 driver without the call, another platform).
//   set_serial_flags(fd, flags)   0 when the driver took flags as they are,
//                                 -1 when it refused them (no permission,
//                                 no such call); nothing else is changed.
//   low_latency_flag              the flag that asks the driver to hand on
//                                 received bytes at once (0 where none).
//
// serial_flags_linux.cpp and serial_flags_none.cpp sit beside this header;
// the link's tests link a recording fake in their place.
#ifndef KESTA_SERIAL_FLAGS_H
#define KESTA_SERIAL_FLAGS_H

int get_serial_flags(int fd, int *flags);
int set_serial_flags(int fd, int flags);
extern const int low_latency_flag;

#endif
