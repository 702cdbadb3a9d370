// The production line's word on each pass: one line after the pass, a tally
// at the end of the run, and the worst verdict as the exit status.
//
//   say_verdict(number, pass)  "Pass 3, serial 4711: PASS", "Pass 3: FAIL
//                  (3 failures)", "Pass 3: NOT OPENED", "Pass 3:
//                  INTERRUPTED" (the serial number escaped, as any text
//                  from outside); PASS in green and FAIL in red only where
//                  terminal_takes_colour() says so. The pass is counted.
//   say_tally()    "5 passes: 4 passed, 1 failed", then ", 1 not opened"
//                  and ", 1 interrupted" when there were any.
//   verdict_status() 3 once a pass failed a check, else 0.
//   terminal_takes_colour()  whether standard output is a terminal that
//                  shows colour and NO_COLOR is unset or empty; one file per
//                  platform (colour_posix.cpp, colour_win32.cpp).
#ifndef KESTA_VERDICT_H
#define KESTA_VERDICT_H

#include "record.h"

constexpr int failed_pass_status = 3;

void say_verdict(int number, const pass_facts &pass);
void say_tally();
int verdict_status();
bool terminal_takes_colour();

#endif
