// The modules the suites test kesta against, each told three ways: the
// options that make kesta-sim play it, the configuration of the same module
// for the unit tests' scripted link (module.h; the faults between module and
// kesta, such as a hang-up, are kesta-sim's alone and leave it the default),
// and what kesta makes of it in one pass.
//
//   port_b_stuck_at_0()   port B always reads 0
//   silent()              reads every command, answers none
//   hung_up_after_8()     the adapter vanishes after the 8th command: every
//                         exchange after it fails at once
#ifndef KESTA_TEST_SUPPORT_MODULE_SETUPS_H
#define KESTA_TEST_SUPPORT_MODULE_SETUPS_H

#include "module.h"
#include "pass_model.h"

#include <string>
#include <vector>

struct module_setup {
    std::vector<std::string> sim_options;
    module_config config;
    module_view view;
};

module_setup port_b_stuck_at_0();
module_setup silent();
module_setup hung_up_after_8();

#endif
