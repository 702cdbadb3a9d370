// The serial line to the module: 115200 8N1, no flow control, DTR off, RTS
// on, exclusive use, a byte at a time. One port_link holds one line of any
// backend; links share nothing, so several may be open side by side, each
// used by one thread at a time.
//
//   open_port(link, address)  0 when the port is open and configured, -1
//                    otherwise (missing, held by another program, not a
//                    serial line, kesta's own terminal, it refused the line
//                    setting; for a network port: nothing listening, the
//                    server refused the line, a stop). A failed open holds
//                    nothing. A link already open is closed first.
//   open_port_error(link)  why the last open_port failed, in the system's
//                    words ("Permission denied", "not a terminal", "held by
//                    another program"); "" after one that succeeded.
//   line_gone_reason(link)  why the open line went away ("Input/output
//                    error", "the server closed the connection"): a device
//                    unplugged or hung up, a connection closed or reset.
//                    "" while the line holds; kept after close_port until
//                    the next open_port.
//   close_port(link) releases the line; harmless when nothing is open.
//                    POSIX: the line setting it had before open_port (and on
//                    Linux the driver's serial flags) is put back first,
//                    once the output has drained or 100 ms have passed.
//                    Windows: CloseHandle and nothing more; the driver keeps
//                    the line setting open_port gave it.
//   receive_byte(link)  the next byte 0..255, or -1 after 100 ms without
//                    one, or at once when the line has gone away.
//   send_byte(link, b)  sends the low 8 bits of b; 1 when the byte went out,
//                    0 when it could not within 100 ms or the line is gone.
//
// A local device is one platform call per byte: no batching and no
// buffering here beyond the driver's own queues. The link prints nothing;
// callers word failures. The backends sit behind link_backends.h; tests
// link a scripted fake in place of the calls this header only declares.
#ifndef KESTA_LINK_H
#define KESTA_LINK_H

#include "port_name.h"

#include <memory>
#include <string>

// What one open line holds: the backend's own, defined beside it.
struct link_line;
struct link_line_free {
    void operator()(link_line *line) const;
};

struct port_link {
    std::unique_ptr<link_line, link_line_free> line; // none while closed
    std::string open_error;
    std::string gone_reason;
};

int open_port(port_link &link, const port_address &address);
int receive_byte(port_link &link);
int send_byte(port_link &link, int byte);

// The same for every backend and for the tests' fake: they read the value.
inline const char *open_port_error(const port_link &link)
{
    return link.open_error.c_str();
}

inline const char *line_gone_reason(const port_link &link)
{
    return link.gone_reason.c_str();
}

inline void close_port(port_link &link)
{
    link.line.reset();
}

#endif
