// The local device's entry in the link's table, and the wait that looks
// again every so often, for the platforms whose system tells nothing.
#include "device_link.h"
#include "port_wait.h"
#include "stop.h"

#include <algorithm>

// A device that goes away makes the module fall silent; the pass says so.
// Only a local device can be the machine's own console.
const link_backend device_backend = {
    device_open_port,
    device_close_port,
    device_receive_byte,
    device_send_byte,
    [](const port_address &address) { return !device_missing(address.typed.c_str()); },
    [](const port_address &address, std::chrono::steady_clock::time_point deadline) {
        return wait_for_device(address.typed.c_str(), deadline);
    },
    device_describe,
    false,
    true,
};

int look_for_device(const char *name, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds interval)
{
    for (;;) {
        if (!device_missing(name))
            return 0;
        if (std::chrono::steady_clock::now() >= deadline)
            return port_wait_timed_out;
        if (stop_wait_until(std::min(deadline, std::chrono::steady_clock::now() + interval)) != 0)
            return port_wait_stopped;
    }
}
