// The serial line to the module: one device per process, 115200 8N1, no flow
// control, DTR off, RTS on, exclusive use, a byte at a time.
//
//   open_port(name)  0 when the device is open and configured, -1 otherwise
//                    (missing, held by another program, not a serial line,
//                    kesta's own terminal, or it refused the line setting).
//                    A failed open holds nothing.
//   open_port_error() why the last open_port failed, in the system's words
//                    ("Permission denied", "not a terminal", "held by another
//                    program"); "" after one that succeeded.
//   close_port()     releases the device; harmless when nothing is open.
//                    POSIX: the line setting it had before open_port (and on
//                    Linux the driver's serial flags) is put back first,
//                    once the output has drained or 100 ms have passed.
//                    Windows: CloseHandle and nothing more; the driver keeps
//                    the line setting open_port gave it.
//   receive_byte()   the next byte 0..255, or -1 after 100 ms without one, or
//                    at once when the device has gone (unplugged adapter).
//   send_byte(b)     sends the low 8 bits of b; 1 when the byte went out,
//                    0 when it could not within 100 ms.
//
// Each byte is one platform call: no batching and no buffering here beyond
// the driver's own queues. The link prints nothing; callers word failures.
// One backend per platform sits beside this header (link_posix.cpp,
// link_win32.cpp); tests link a scripted fake in their place.
#ifndef KESTA_LINK_H
#define KESTA_LINK_H

int open_port(const char *name);
const char *open_port_error();
void close_port();
int receive_byte();
int send_byte(int byte);

#endif
