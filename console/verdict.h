// The production line's word on each pass: one line after the pass, a tally
// at the end of the run, and the worst verdict as the exit status. A
// station's fault (a port that did not open, a line that went away) is
// never the unit's, and never hides a unit that failed.
//
//   verdict_tally  the passes counted so far, by verdict (record_verdict.h).
//   say_verdict(out, tally, number, facts)  "Pass 3, serial 4711: PASS", "Pass 3: FAIL
//                  (3 failures)", "Pass 3: NOT OPENED (held by another
//                  program)", "Pass 3: ERROR (the line went away:
//                  Input/output error)", "Pass 3: INTERRUPTED" (the serial
//                  number and the reasons escaped, as any text from
//                  outside); PASS in green, FAIL, NOT OPENED and ERROR in
//                  red only where terminal_takes_colour() says so. The pass
//                  is counted in tally.
//   tally_words(tally)  "4 passed, 1 failed", then ", 1 ended in error",
//                  ", 1 not opened" and ", 1 interrupted" when there were
//                  any: the tally's words, and a batch's.
//   say_tally(out, tally)  "5 passes: " and the tally's words.
//   verdict_status(tally) 3 once a pass failed a check; else 1 when a pass
//                  did not open or ended in error, or no pass ran; else 0.
//   terminal_takes_colour()  whether standard output is a terminal that
//                  shows colour and NO_COLOR is unset or empty; one file per
//                  platform (colour_posix.cpp, colour_win32.cpp).
#ifndef KESTA_VERDICT_H
#define KESTA_VERDICT_H

#include "console_io.h"
#include "record.h"
#include "record_verdict.h"

#include <string>

constexpr int failed_pass_status = 3;

void say_verdict(output &out, verdict_tally &counted, int number, const pass_facts &facts);
std::string tally_words(const verdict_tally &counted);
void say_tally(output &out, const verdict_tally &counted);
int verdict_status(const verdict_tally &counted);
bool terminal_takes_colour();

#endif
