// The run as JUnit XML, as Jenkins and GitLab read it: one <testsuite> per
// socket (a run of one port has one), one <testcase> per check per pass.
// A junit_file is one file's state: a value, so a run's sockets share one
// and nothing else does. Its calls are not made safe for threads: a run
// whose sockets add passes from several threads holds one lock around
// junit_add_pass and junit_write.
//
//   junit_start(&file, path, sockets, why)
//                            forgets any earlier run of file, keeps each
//                            socket's facts (one suite each, in the order
//                            given; run_facts::socket tells them apart) and
//                            writes path at once with no test cases (as
//                            junit_append writes it), so a
//                            file that cannot be written is found before any
//                            pass; 0, or -1 with what, the path and the
//                            reason in *why ("cannot write PATH: REASON").
//   junit_add_pass(&file, socket, number, pass)
//                            keeps what the file needs of one ended pass of
//                            the suite whose run_facts::socket is socket (0
//                            for a run of one port); one of no suite is left out.
//   junit_add_error(&file, name, message)
//                            one <testcase classname="kesta" name=NAME> with
//                            <error message=MESSAGE> in the first suite: the
//                            run's own fault, such as no pass at all.
//   junit_append(&file, why) brings path up to date with what was added
//                            since: each new pass's cases appended before
//                            the file's closing tags, then the counts
//                            rewritten in place, so a pass costs the same
//                            however long the run. Between writes the file
//                            is whole and its counts right, in a form of its
//                            own: the head's counts padded with spaces, and
//                            after the suites as junit_write leaves them one
//                            more <testsuite> (the same name and properties,
//                            its own counts) for each run of passes of one
//                            socket in a row. A process killed in the middle
//                            of an append (SIGKILL, power lost) may leave the
//                            file torn: the last pass's cases cut, or in
//                            place with the counts before them. A stop by
//                            signal ends the run, whose junit_write is whole.
//                            After a failed append or junit_write, or once
//                            path no longer names the file (removed,
//                            renamed, replaced), the next append writes the
//                            file whole again in that form through a rename.
//                            0, or -1 with the reason in *why, as
//                            junit_start's.
//   junit_write(&file, why)  writes path again, whole, in its final form,
//                            through a temporary file beside it and a
//                            rename: the run's end. 0, or -1 with the
//                            reason in *why, as junit_start's.
//   junit_end(&file)         forgets the run and frees what it kept.
//   xml_safe(text)           text as XML 1.0 can carry it: U+FFFD for each
//                            byte that is not UTF-8, for control characters
//                            other than tab, LF and CR (C1 and DEL too), and
//                            for U+FFFE and U+FFFF.
//
// The mapping:
//   <testsuites name="kesta"> with the counts of all its suites, holding one
//   <testsuite> per socket, named "kesta" in a run of one port and "kesta
//   socket N (PORT)" for each socket of several, with tests, failures,
//   errors, skipped (0), time (the passes' duration_ms summed, in seconds),
//   timestamp (junit_start's time, UTC, to the second) and hostname;
//   <properties>: kesta (the version), station, operator (when given),
//   port, socket (of several), run, a0_limits (LOW:HIGH, when given).
//   A check: <testcase classname="kesta.passN[.SERIAL]" name="CHECK"
//   time="S.mmm"> ("kesta.socketK.passN[.SERIAL]" for socket K of several,
//   so no two suites' cases share a name; the serial with '.' as '_', so it
//   stays one class name part), a failed one with <failure message="expected
//   E, got G"> and "CHECK: expected E, got G" as its body. Every case's
//   <system-out>: "pass N: serial SERIAL, module ID M, software version V"
//   ("none" for no serial number), led by "socket K, " for a socket of
//   several and followed by ", batch B" for a pass of a batch.
//   A pass that did not open: one <testcase name="open port"> with
//   <error message="cannot open PORT: REASON">. A pass cut short: its checks,
//   then <testcase name="end of pass"> with <error>. A pass whose line went
//   away (verdict error): each check that failed has <error message="the
//   line went away: REASON"> in place of its <failure> (the body as a
//   failure's), counted among the errors; with none failed, one <testcase
//   name="line"> with that <error>. A failed pass none of
//   whose checks failed (a failure that has no check of its own, such as no
//   A0 reading without limits): <testcase name="verdict"> with <failure>
//   listing its failures.
//
// Memory: about 70 bytes a pass and 2 a check (each check's time; its name
// is an index into the lists of names seen), plus each serial number and
// batch that differs from the pass before's (about 32 bytes each) and the
// text of each failure; checks that passed keep no text. A write whole holds
// one test case at a time, but its time and the file grow with the run:
// about 180 bytes and 0.8 us a case; an append's time does not
// (kesta_junit_bench).
#ifndef KESTA_JUNIT_H
#define KESTA_JUNIT_H

#include "record.h"
#include "replace_file.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What every JUnit file kesta writes holds in its first bytes: a file that
// holds it may be replaced (file_guard.h).
inline constexpr char junit_mark[] = "<testsuites name=\"kesta\" ";

// What a file keeps; read and changed by junit.cpp alone.
namespace junit_kept {

// line_gone: the pass's failed checks are errors, the reason the last of
// its failures.
enum class extra : std::uint8_t { none, not_opened, interrupted, verdict, line_gone };

// One pass as the file needs it. Its checks are the run of check_ms and the
// name list; its failures the run of failures up to the next pass's first.
struct pass {
    int number = 0;
    int module_id = -1;
    int software_version = -1;
    std::uint32_t duration_ms = 0;
    std::uint32_t names = 0;  // index into name_lists
    std::uint32_t serial = 0; // index into serials
    std::uint32_t batch = 0;  // index into batches
    std::uint32_t suite = 0;  // index into suites
    std::size_t first_ms = 0;
    std::size_t first_failure = 0;
    extra more = extra::none;
};

struct failure {
    std::uint32_t check; // index among the pass's checks, or a failure of the pass itself
    std::string message;
};

// What a run of cases adds to a suite's counts.
struct tally {
    long long tests = 0;
    long long failed = 0;
    long long errors = 0;
    long long total_ms = 0;
};

struct suite : tally {
    run_facts run;
};

} // namespace junit_kept

struct junit_file {
    bool started = false;
    std::string path;
    std::string timestamp;
    std::vector<junit_kept::suite> suites;
    std::vector<junit_kept::pass> passes; // of every suite, in the order added
    std::vector<std::pair<std::string, std::string>> run_errors; // name, message
    std::vector<std::uint16_t> check_ms;
    std::vector<junit_kept::failure> failures;
    std::vector<std::string> serials{""};
    std::vector<std::string> batches{""};
    std::vector<std::string> names;
    std::map<std::string, std::uint16_t> name_index;
    std::vector<std::vector<std::uint16_t>> name_lists;
    std::map<std::vector<std::uint16_t>, std::uint32_t> list_index;

    // The file as junit_append keeps it: open on path (live.open), the
    // passes and errors already in it, where its counts and its closing
    // tags ("</testsuite>\n</testsuites>\n") are, and the last <testsuite>
    // it appended while cases of the same socket still follow.
    replaced_file live;
    std::size_t passes_in = 0;
    std::size_t errors_in = 0;
    std::uint64_t close_at = 0;
    std::uint64_t head_at = 0;  // the <testsuites> start tag, padded
    std::size_t head_width = 0; // to this many bytes
    junit_kept::tally in_file;
    long long open_suite = -1; // none
    std::uint64_t open_at = 0;
    std::size_t open_width = 0;
    junit_kept::tally open_tally;
};

int junit_start(junit_file *file, const std::string &path, const std::vector<run_facts> &sockets,
                std::string *why);
void junit_add_pass(junit_file *file, int socket, int number, const pass_facts &pass);
void junit_add_error(junit_file *file, const std::string &name, const std::string &message);
int junit_append(junit_file *file, std::string *why);
int junit_write(junit_file *file, std::string *why);
void junit_end(junit_file *file);
std::string xml_safe(std::string_view text);

#endif
