// The checks a pass makes, as the record and the JUnit file keep them. The
// console makes each one with these as it goes; the names are fixed, so a
// reader can follow one check across passes, runs and stations:
//
//   "module id", "software version"      identity_check: fails on -1 (no answer)
//   "direction B", "direction C"         ack_check
//   "write B 170", "read B 170",         pattern_check_name(write, port, value)
//   "write C 170", "read C 170",         with ack_check for a write and
//   the same for 49 and 85               value_check for a read-back
//   "analogue A0"                        range_check, only with A0 limits
//   "LED on", "LED off"                  ack_check
//
//   ack_check(name, acked)         expected "ack"; got "ack", or null when
//                                  no acknowledgement came.
//   value_check(name, want, got)   expected want; got the number read (-1:
//                                  none); passes when they are equal.
//   identity_check(name, got)      expected null (any answer); got the
//                                  number; passes unless it is -1.
//   range_check(name, low, high, got)
//                                  expected {"low": low, "high": high}; got
//                                  the number; passes when low <= got <= high
//                                  and got is not -1.
//   pattern_check_name(write, port, value)
//                                  "write B 170" or "read C 49".
//
// Each sets ms to 0; the console sets it to how long the check's exchanges took.
//
// A failed check's text as the console prints it and the record's failures
// keep it, from one table (checks.cpp) that the console prints from and the
// summary reads older records through:
//   failure_text(name)             a fixed check's: "Failed to read the
//                                  module ID"; "" for a check of a pattern.
//   write_failure_text(port, value)          "Failed to write 170 to PORTB"
//   read_failure_text(port, got, value)      "Error reading PORTB = 0. Should be 170"
//   a0_outside_text(got, low, high)          "Analogue Channel A0 = 12 is
//                                            outside its limits 100:200"
//   check_of_failure(text)         the check a failure text stands for, its
//                                  value read taken out ("read B 170");
//                                  a text of no check stands for itself.
//   check_of_failure(text, &name)  the same into name, which keeps its room
//                                  (a reader of many records).
#ifndef KESTA_CHECKS_H
#define KESTA_CHECKS_H

#include "record.h"

#include <string>
#include <string_view>

namespace check_name {
inline constexpr char module_id[] = "module id";
inline constexpr char software_version[] = "software version";
inline constexpr char direction_b[] = "direction B";
inline constexpr char direction_c[] = "direction C";
inline constexpr char analogue_a0[] = "analogue A0";
inline constexpr char led_on[] = "LED on";
inline constexpr char led_off[] = "LED off";
} // namespace check_name

check_facts ack_check(std::string_view name, bool acked);
check_facts value_check(std::string_view name, int expected, int got);
check_facts identity_check(std::string_view name, int got);
check_facts range_check(std::string_view name, int low, int high, int got);
std::string pattern_check_name(bool write, char port, int value);

const char *failure_text(std::string_view name);
std::string write_failure_text(char port, int value);
std::string read_failure_text(char port, int got, int value);
std::string a0_outside_text(int got, int low, int high);
std::string check_of_failure(std::string_view text);
void check_of_failure(std::string_view text, std::string *name);

#endif
