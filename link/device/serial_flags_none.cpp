// Platforms whose serial drivers have no flags kesta can ask for: every port
// is left as its driver runs it.
#include "serial_flags.h"

const int low_latency_flag = 0;

int get_serial_flags(int, int *)
{
    return -1;
}

int set_serial_flags(int, int)
{
    return -1;
}
