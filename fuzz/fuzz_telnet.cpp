// The telnet and RFC 2217 reader against whatever a hostile server sends:
// no crash, no unbounded answer, and a line confirmed only when every
// answer it needs has come with the value kesta asked for.
#include "net/telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    telnet_session s;
    telnet_greeting(s);
    std::string reply;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t before = reply.size();
        const int byte = telnet_feed(s, data[i], reply);
        if (byte < -1 || byte > 255)
            std::abort();
        // One byte in is at most one answer out: a command, or the signature.
        if (reply.size() - before > 16)
            std::abort();
    }
    const std::string refusal = rfc2217_check(s);
    const line_answers &a = s.answers;
    if (refusal.empty() && !(rfc2217_answered(s) && a.baud == 115200 && a.size == 8 &&
                             a.parity == 1 && a.stop == 1 && a.flow == 1 && !s.com_port_refused))
        std::abort();
    for (unsigned char b : {0, 13, 255})
        if (telnet_data(s, b).empty())
            std::abort();
    return 0;
}
