#include "device_watch.h"

int device_watch_start(const char *)
{
    return -1;
}

std::vector<int> device_watch_read(int)
{
    return {};
}

int device_watch_holders(const char *, int)
{
    return -1;
}
