// The port checks inside a pass (pass.h), each kept with its time.
//
//   run_port_checks(pass)   directions, the three patterns, analogue channel 0.
//   check_pattern(pass, value) writes one pattern to ports B and C, reads
//                           both back.
#ifndef KESTA_PORT_CHECKS_H
#define KESTA_PORT_CHECKS_H

#include "pass.h"

void run_port_checks(pass &p);
void check_pattern(pass &p, int value);

#endif
