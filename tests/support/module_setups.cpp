/*
 * Each setup starts from the defaults and changes what its fault touches.
 */
#include "module_setups.h"

module_setup port_b_stuck_at_0()
{
    module_setup s;
    s.sim_options = {"--stuck", "B=0"};
    s.config.stuck[0] = true;
    s.config.stuck_value[0] = 0;
    s.view.reads = {0, 170, 0, 49, 0, 85};
    return s;
}

module_setup silent()
{
    module_setup s;
    s.sim_options = {"--silent"};
    s.config.silent = true;
    s.view = failing_module();
    return s;
}

module_setup hung_up_after_8()
{
    module_setup s;
    s.sim_options = {"--hangup-after", "8"};
    // The 8th command is the read-back of 170 from port C, so the first pattern passes and
    // everything later fails.
    s.view.write_ok = {true, true, false, false, false, false};
    s.view.reads = {170, 170, -1, -1, -1, -1};
    s.view.analogue = -1;
    return s;
}
