// The run as JUnit XML, as Jenkins and GitLab read it: one <testsuite> for
// the run, one <testcase> per check per pass. One file per process.
//
//   junit_start(path, run, why)
//                            forgets any earlier run, keeps run's facts and
//                            writes path at once with no test cases, so a
//                            file that cannot be written is found before any
//                            pass; 0, or -1 with what, the path and the
//                            reason in *why ("cannot write PATH: REASON").
//   junit_add_pass(number, pass)
//                            keeps what the file needs of one ended pass.
//   junit_write(why)         writes path again, whole, through a temporary
//                            file beside it and a rename: a run stopped at
//                            any moment leaves the last whole file. 0, or -1
//                            with the reason in *why, as junit_start's.
//   junit_end()              forgets the run and frees what it kept.
//   xml_safe(text)           text as XML 1.0 can carry it: U+FFFD for each
//                            byte that is not UTF-8, for control characters
//                            other than tab, LF and CR (C1 and DEL too), and
//                            for U+FFFE and U+FFFF.
//
// The mapping:
//   <testsuites> holding one <testsuite name="kesta"> with tests, failures,
//   errors, skipped (0), time (the passes' duration_ms summed, in seconds),
//   timestamp (junit_start's time, UTC, to the second) and hostname;
//   <properties>: kesta (the version), station, operator (when given),
//   port, run, a0_limits (LOW:HIGH, when given).
//   A check: <testcase classname="kesta.passN[.SERIAL]" name="CHECK"
//   time="S.mmm"> (the serial with '.' as '_', so it stays one class name
//   part), a failed one with <failure message="expected E, got G"> and
//   "CHECK: expected E, got G" as its body. Every case's <system-out>:
//   "pass N: serial SERIAL, module ID M, software version V" ("none" for no
//   serial number).
//   A pass that did not open: one <testcase name="open port"> with
//   <error message="cannot open PORT: REASON">. A pass cut short: its checks,
//   then <testcase name="end of pass"> with <error>. A failed pass none of
//   whose checks failed (a failure that has no check of its own, such as no
//   A0 reading without limits): <testcase name="verdict"> with <failure>
//   listing its failures.
//
// Memory: about 60 bytes a pass and 2 a check (each check's time; its name
// is an index into the lists of names seen), plus each serial number that
// differs from the pass before's (about 32 bytes) and the text of each
// failure; checks that passed keep no text. A rewrite holds one test case
// at a time, but its time and the file grow with the run: about 180 bytes
// and 0.8 us a case (kesta_junit_bench).
#ifndef KESTA_JUNIT_H
#define KESTA_JUNIT_H

#include "record.h"

#include <string>
#include <string_view>

// What every JUnit file kesta writes holds in its first bytes: a file that
// holds it may be replaced (file_guard.h).
inline constexpr char junit_mark[] = "<testsuites name=\"kesta\" ";

int junit_start(const std::string &path, const run_facts &run, std::string *why);
void junit_add_pass(int number, const pass_facts &pass);
int junit_write(std::string *why);
void junit_end();
std::string xml_safe(std::string_view text);

#endif
