// The pass record's format: its tag, the names of its members and the words
// of its verdicts, written once for the writer (record.cpp) and every reader
// (the summary, the report, the tests). A record is one JSON object on one
// line; members are only ever added under the same tag, never changed, so a
// reader takes records with or without the newer members.
//
//   format_tag          the value of "format" in every record
//   KESTA_RECORD_MEMBERS every top-level member, once
//   key::NAME           a member's name as the record spells it
//   members             every top-level member: its name, whether it is
//                       newer, its value's shape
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

// Every top-level member once, in the order the writer writes them; the
// key constants, the member enum and members[] are made from this list, and
// a test holds kesta-pass.schema.json to it.
//
//   X(name, text, since, shape)
//   name   key::name and member::name
//   text   the member's name as the record spells it
//   since  first: in every record; newer: added later, absent from older
//          records (id: only when the record was given one)
//   shape  what its value is, which both readers check (record_shape)
#define KESTA_RECORD_MEMBERS(X)                                                                    \
    X(format, "format", first, tag)                                                                \
    X(kesta, "kesta", first, text)                                                                 \
    X(host, "host", first, text)                                                                   \
    X(run, "run", first, text)                                                                     \
    X(pass, "pass", first, count)                                                                  \
    X(port, "port", first, text)                                                                   \
    X(device, "device", first, text)                                                               \
    X(started, "started", first, time)                                                             \
    X(ended, "ended", first, time)                                                                 \
    X(opened, "opened", first, boolean)                                                            \
    X(error, "error", first, text_or_null)                                                         \
    X(module_id, "module_id", first, int32)                                                        \
    X(software_version, "software_version", first, int32)                                          \
    X(directions, "directions", first, object)                                                     \
    X(patterns, "patterns", first, array)                                                          \
    X(analogue, "analogue", first, analogue)                                                       \
    X(led, "led", first, object)                                                                   \
    X(answer, "answer", first, text_or_null)                                                       \
    X(failures, "failures", first, texts)                                                          \
    X(verdict, "verdict", first, verdict)                                                          \
    /* The production line's. */                                                                   \
    X(serial, "serial", newer, text_or_null)                                                       \
    X(operator_name, "operator", newer, text_or_null)                                              \
    X(station, "station", newer, text_or_null)                                                     \
    X(a0_limits, "a0_limits", newer, limits)                                                       \
    X(duration_ms, "duration_ms", newer, whole)                                                    \
    X(checks, "checks", newer, checks)                                                             \
    /* Stations with several fixtures'. */                                                         \
    X(socket, "socket", newer, count_or_null)                                                      \
    X(batch, "batch", newer, text_or_null)                                                         \
    /* The database's key, a UUID (version 7), after every other member. */                        \
    X(id, "id", newer, text)

enum class record_since : bool { first, newer };

// What a member's value is.
enum class record_shape : unsigned char {
    tag,           // format_tag
    text,          // a string
    time,          // a string as utc_text writes it (is_record_time)
    count,         // an integer from 1 to INT_MAX
    int32,         // an integer of 32 bits
    whole,         // an integer from 0
    boolean,       // true or false
    text_or_null,  // a string, or null when not given
    count_or_null, // a count, or null
    object,        // an object the readers do not look into
    array,         // an array the readers do not look into
    texts,         // an array of strings
    verdict,       // one of verdict::
    analogue,      // {"A0": a reading}
    limits,        // {"low": a reading, "high": a reading}, or null
    checks,        // [{"name": text, "result": check_result::, "expected", "got", "ms"}]
};

namespace key {
#define KESTA_RECORD_KEY(name, text, since, shape) inline constexpr char name[] = text;
KESTA_RECORD_MEMBERS(KESTA_RECORD_KEY)
#undef KESTA_RECORD_KEY
// Inside the members' values.
inline constexpr char value[] = "value";
inline constexpr char written[] = "written";
inline constexpr char read[] = "read";
inline constexpr char port_b[] = "B";
inline constexpr char port_c[] = "C";
inline constexpr char a0[] = "A0";
inline constexpr char led_on[] = "on";
inline constexpr char led_off[] = "off";
inline constexpr char low[] = "low";
inline constexpr char high[] = "high";
inline constexpr char check_name[] = "name";
inline constexpr char check_result[] = "result";
inline constexpr char check_expected[] = "expected";
inline constexpr char check_got[] = "got";
// Each check's time, as the JUnit file has it; absent from older records.
inline constexpr char check_ms[] = "ms";
} // namespace key

enum class member : unsigned {
#define KESTA_RECORD_ENUM(name, text, since, shape) name,
    KESTA_RECORD_MEMBERS(KESTA_RECORD_ENUM)
#undef KESTA_RECORD_ENUM
};

// newer: may be missing, added after the first records were written.
struct member_name {
    member id;
    const char *name;
    bool newer;
    record_shape shape;
};

inline constexpr member_name members[] = {
#define KESTA_RECORD_ROW(name, text, since, shape)                                                 \
    {member::name, key::name, record_since::since == record_since::newer, record_shape::shape},
    KESTA_RECORD_MEMBERS(KESTA_RECORD_ROW)
#undef KESTA_RECORD_ROW
};
inline constexpr unsigned member_count = sizeof members / sizeof members[0];

namespace check_result {
inline constexpr char pass[] = "pass";
inline constexpr char fail[] = "fail";
} // namespace check_result

} // namespace record_format

#endif
