/*
 * Counts the stops a test asks for and answers the console's questions from that count; the first
 * request alone sets the status.
 */
#include "fake_stop.h"

#include "stop.h"

namespace fake_stop {

int requests = 0;
bool last_exchange_allowed = false;

namespace {
int status = 0;
}

void reset()
{
    requests = 0;
    last_exchange_allowed = false;
    status = 0;
}

void request(int stop_status)
{
    if (requests++ == 0)
        status = stop_status;
}

} // namespace fake_stop

using namespace fake_stop;

int guard_standard_streams()
{
    return 0;
}

void stop_watch() {}

bool stop_requested()
{
    return requests > 0;
}

int stop_status()
{
    return requests > 0 ? status : 0;
}

bool stop_cuts_waits()
{
    // One request cuts waits until a last exchange is allowed; a second cuts them whatever was
    // allowed.
    return requests >= 2 || (requests == 1 && !last_exchange_allowed);
}

void stop_allow_last_exchange()
{
    if (requests == 1)
        last_exchange_allowed = true;
}

int stop_wait_until(std::chrono::steady_clock::time_point)
{
    return stop_cuts_waits() ? -1 : 0;
}

int stop_descriptor()
{
    return -1;
}
