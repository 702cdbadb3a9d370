// The pass record's format: its tag, the names of its members and the words
// of its verdicts, written once for the writer (record.cpp) and every reader
// (the summary, the report, the tests). A record is one JSON object on one
// line; members are only ever added under the same tag, never changed, so a
// reader takes records with or without the newer members.
//
//   format_tag          the value of "format" in every record
//   key::NAME           a member's name as the record spells it
//   verdict::NAME       the words of "verdict"
//   check_result::NAME  the words of a check's "result"
#ifndef KESTA_RECORD_FORMAT_H
#define KESTA_RECORD_FORMAT_H

namespace record_format {

inline constexpr char format_tag[] = "kesta-pass/1";

namespace key {
inline constexpr char format[] = "format";
inline constexpr char kesta[] = "kesta";
inline constexpr char host[] = "host";
inline constexpr char run[] = "run";
inline constexpr char pass[] = "pass";
inline constexpr char port[] = "port";
inline constexpr char device[] = "device";
inline constexpr char started[] = "started";
inline constexpr char ended[] = "ended";
inline constexpr char opened[] = "opened";
inline constexpr char error[] = "error";
inline constexpr char module_id[] = "module_id";
inline constexpr char software_version[] = "software_version";
inline constexpr char directions[] = "directions";
inline constexpr char patterns[] = "patterns";
inline constexpr char value[] = "value";
inline constexpr char written[] = "written";
inline constexpr char read[] = "read";
inline constexpr char port_b[] = "B";
inline constexpr char port_c[] = "C";
inline constexpr char analogue[] = "analogue";
inline constexpr char a0[] = "A0";
inline constexpr char led[] = "led";
inline constexpr char led_on[] = "on";
inline constexpr char led_off[] = "off";
inline constexpr char answer[] = "answer";
inline constexpr char failures[] = "failures";
inline constexpr char verdict[] = "verdict";
// Added for the production line; absent from older records.
inline constexpr char serial[] = "serial";
inline constexpr char operator_name[] = "operator";
inline constexpr char station[] = "station";
inline constexpr char a0_limits[] = "a0_limits";
inline constexpr char low[] = "low";
inline constexpr char high[] = "high";
inline constexpr char duration_ms[] = "duration_ms";
inline constexpr char checks[] = "checks";
inline constexpr char check_name[] = "name";
inline constexpr char check_result[] = "result";
inline constexpr char check_expected[] = "expected";
inline constexpr char check_got[] = "got";
// Added for the database: the record's key there (a UUID, version 7), and
// each check's time, as the JUnit file has it.
inline constexpr char id[] = "id";
inline constexpr char check_ms[] = "ms";
} // namespace key

namespace verdict {
inline constexpr char pass[] = "pass";
inline constexpr char fail[] = "fail";
inline constexpr char not_opened[] = "not opened";
inline constexpr char interrupted[] = "interrupted";
} // namespace verdict

namespace check_result {
inline constexpr char pass[] = "pass";
inline constexpr char fail[] = "fail";
} // namespace check_result

} // namespace record_format

#endif
