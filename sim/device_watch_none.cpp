/*
 * A watch that sees nothing: opening yields null, adds and holder counts -1, reads an empty list.
 */
#include "device_watch.h"

device_watch *device_watch_open()
{
    return nullptr;
}

int device_watch_add(device_watch *, const char *)
{
    return -1;
}

std::vector<int> device_watch_read(device_watch *, int)
{
    return {};
}

void device_watch_close(device_watch *) {}

int device_watch_holders(const char *, int)
{
    return -1;
}
