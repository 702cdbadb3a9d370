// The pass record's format: its tag, the names of its members and the words
// of its verdicts, written once for the writer (record.cpp) and every reader
// (the summary, the report, the tests). A record is one JSON object on one
// line; members are only ever added under the same tag, never changed, so a
// reader takes records with or without the newer members.
//
//   format_tag          the value of "format" in every record
//   key::NAME           a member's name as the record spells it
//   members             every top-level member: its name, whether it is newer
//   (the words of "verdict": record_verdict.h)
//   check_result::NAME  the words of a check's "result"
//   lowest_a0, highest_a0  the readings a module can give
#ifndef KESTA_RECORD_FORMAT_H
#define KESTA_RECORD_FORMAT_H

namespace record_format {

inline constexpr char format_tag[] = "kesta-pass/1";

// The readings a module can give: atoi over four characters.
inline constexpr int lowest_a0 = -999;
inline constexpr int highest_a0 = 9999;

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
// Added for stations with several fixtures; absent from older records.
inline constexpr char socket[] = "socket";
inline constexpr char batch[] = "batch";
} // namespace key

// The record's members, each once, in the order the writer writes them: both
// readers (record_read.h) go by this list. newer: may be missing, added
// after the first records were written.
enum class member : unsigned {
    format,
    kesta,
    host,
    run,
    pass,
    port,
    device,
    started,
    ended,
    opened,
    error,
    module_id,
    software_version,
    directions,
    patterns,
    analogue,
    led,
    answer,
    failures,
    verdict,
    serial,
    operator_name,
    station,
    a0_limits,
    duration_ms,
    checks,
    socket,
    batch,
    id,
};

struct member_name {
    member id;
    const char *name;
    bool newer;
};

inline constexpr member_name members[] = {
    {member::format, key::format, false},
    {member::kesta, key::kesta, false},
    {member::host, key::host, false},
    {member::run, key::run, false},
    {member::pass, key::pass, false},
    {member::port, key::port, false},
    {member::device, key::device, false},
    {member::started, key::started, false},
    {member::ended, key::ended, false},
    {member::opened, key::opened, false},
    {member::error, key::error, false},
    {member::module_id, key::module_id, false},
    {member::software_version, key::software_version, false},
    {member::directions, key::directions, false},
    {member::patterns, key::patterns, false},
    {member::analogue, key::analogue, false},
    {member::led, key::led, false},
    {member::answer, key::answer, false},
    {member::failures, key::failures, false},
    {member::verdict, key::verdict, false},
    {member::serial, key::serial, true},
    {member::operator_name, key::operator_name, true},
    {member::station, key::station, true},
    {member::a0_limits, key::a0_limits, true},
    {member::duration_ms, key::duration_ms, true},
    {member::checks, key::checks, true},
    {member::socket, key::socket, true},
    {member::batch, key::batch, true},
    {member::id, key::id, true},
};
inline constexpr unsigned member_count = sizeof members / sizeof members[0];

namespace check_result {
inline constexpr char pass[] = "pass";
inline constexpr char fail[] = "fail";
} // namespace check_result

} // namespace record_format

#endif
