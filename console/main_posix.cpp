#include "driver.h"

#include "stop.h"

int main(int argc, char *argv[])
{
    // Before anything else opens a file: the device must never land on a
    // closed standard stream.
    if (guard_standard_streams() != 0)
        return 1;
    stop_watch();
    return run_kesta(argc, argv);
}
