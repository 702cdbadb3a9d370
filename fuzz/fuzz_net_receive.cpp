// The network link's receive path against a hostile server whose bytes and
// their timing both come from the input: whatever comes, and whenever, the
// open's negotiation ends within its 3 s, every byte's wait within its
// 100 ms, the close within its 100 ms, and no byte that came after its wait
// ended is taken.
//
// Input: one byte choosing rfc2217:// (even) or socket:// (odd), then
// chunks of [delay in ms, length, bytes]; a delay of 255 makes the chunk a
// flood that repeats without end once everything before it is taken.
#include "fake_socket_layer.h"
#include "net/net_link.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using std::chrono::milliseconds;

constexpr auto slack = milliseconds(2); // one read of a full block

void require(bool held)
{
    if (!held)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    fake_socket::reset();
    const bool telnet = data[0] % 2 == 0;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const int delay = data[at];
        const std::size_t length = data[at + 1];
        at += 2;
        const std::string bytes(reinterpret_cast<const char *>(data + at),
                                std::min(length, size - at));
        at += bytes.size();
        if (delay == 255) {
            if (!bytes.empty())
                fake_socket::flood(bytes);
            break;
        }
        fake_socket::arrive(delay, bytes);
    }

    const port_address address =
        parse_port_name(telnet ? "rfc2217://127.0.0.1:7000" : "socket://127.0.0.1:7000");
    std::string why;
    auto since = fake_socket::now();
    backend_line *line = net_open_port(address, &why);
    require(fake_socket::now() - since <= std::chrono::seconds(3) + milliseconds(100) + slack);
    if (line == nullptr) {
        require(!why.empty());
        return 0;
    }
    std::string gone;
    for (int call = 0; call < 40; ++call) {
        since = fake_socket::now();
        const int byte = net_receive_byte(line, &gone);
        require(byte >= -1 && byte <= 255);
        require(fake_socket::now() - since <= milliseconds(100) + slack);
        if (byte >= 0)
            require(fake_socket::last_taken_arrival() - since <= milliseconds(100));
        if (call % 8 == 0)
            net_send_byte(line, 0xFF, &gone);
    }
    since = fake_socket::now();
    net_close_port(line);
    require(fake_socket::now() - since <= milliseconds(100) + slack);
    return 0;
}
