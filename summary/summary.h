// kesta --summary: pass logs read back, as text, JSON or CSV, and as a report
// page.
//
//   parse_summary_options(count, args, &options, err)
//        reads what follows --summary: files ("-" is standard input) and
//        options, each as --name VALUE or --name=VALUE, anywhere among the
//        files ("--" ends the options):
//          --since TIME, --until TIME  ISO 8601 in UTC as the records write
//               it (2026-12-22T18:30:01.123Z; fields may be left off from
//               the right, as in 2026-12-22T18:30, 2026-12 or 2026, and
//               the Z too), a time of day with its offset
//               (2026-12-25T08:00+01:00), or a date; --until a date, a
//               month or a year takes in all of it; a date no calendar has
//               (2027-02-30) is refused
//          --station NAME, --serial SN, --host NAME, --operator NAME
//               records of these only (each may be given again: any of them)
//          --format text|json|csv      what goes to out (text by default)
//          --export passes             in place of the figures, one CSV row
//               per pass let through (summary_figures.h's passes_row)
//          --report FILE               the page written to FILE as well:
//               a new file or a page kesta wrote (file_guard.h), followed
//               through a link
//          --db CONNECTION             the records of the plant's database
//               in place of files (read through the caller's source)
//        0, or 1 with the reason on err (no file and no --db, files and
//        --db both, an unknown option, a missing or bad value).
//   summarise(options, out, err)
//        reads each file as a stream, a line at a time, counts the records
//        the filters let through and prints the figures on out in the
//        format asked; with a report, writes the page too, unless a file
//        could not be read. A report that may not be replaced is refused
//        (1) before any file is read. A line that is
//        not a record is named on err as FILE:LINE: reason and left out, as
//        is a last line without its line feed. Memory does not grow with
//        the number of records: see summary_figures.h for what it grows
//        with. 0 when every line was a record, 1 when a file could not be
//        read or the report not written, 2 when lines were left out (1 wins
//        over 2); a stop (stop_requested) ends the reading at once, with
//        nothing printed, and gives stop_status(). When filters were given
//        and no record passed them, err says so and names them
//        (kesta: no record matched --station nosuch); the figures are
//        printed all the same.
//   summarise(options, out, err, source)
//        the same with --db: the records source gives (a record_source,
//        below) in place of the files; one it cannot read is said as a
//        file is (kesta: cannot read NAME: REASON), and gives 1.
//   summarise(files, out, err)  the same with no option.
//   summary_options_table()
//        each of the options above as one entry (option_entry.h), which
//        parse_summary_options reads them by.
#ifndef KESTA_SUMMARY_H
#define KESTA_SUMMARY_H

#include "option_entry.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum class summary_format { text, json, csv };

struct summary_options {
    std::vector<std::string> files;
    std::string since; // normalised to the records' form; "" none
    std::string until; // the last instant taken in, normalised; "" none
    std::vector<std::string> stations;
    std::vector<std::string> serials;
    std::vector<std::string> hosts;
    std::vector<std::string> operators;
    std::vector<std::string> filters; // each filter as given: "--station A"
    summary_format format = summary_format::text;
    bool export_passes = false;
    std::string report; // "" none
    // Not options: how the reading is shared out, which no output depends
    // on (the tests hold it to that). threads: how many threads read the
    // records, 0 as many as there are cores (at least two), 1 the one that
    // counts them; chunk_bytes: how much of a file each takes at a time, 0
    // the default.
    unsigned threads = 0;
    std::size_t chunk_bytes = 0;
    std::string db; // --db CONNECTION as given; "" none: the files
};

// Records from elsewhere than files (the plant's database, db_read.h),
// handed in by the caller, which knows where they are: name is what the
// messages and the page call it; read gives take each record's line
// (without its LF), in time order, at least every record the options'
// filters let through, until take returns false (a stop): 0, or -1 with
// the reason in why.
struct record_source {
    using take_function = std::function<bool(const std::string &line)>;
    std::string name;
    std::function<int(const summary_options &, const take_function &, std::string *why)> read;
};

using summary_option = option_entry<summary_options>;
const std::vector<summary_option> &summary_options_table();

int parse_summary_options(int count, const char *const args[], summary_options *options,
                          std::FILE *err);
int summarise(const summary_options &options, std::FILE *out, std::FILE *err,
              const record_source *source = nullptr);
int summarise(const std::vector<std::string> &files, std::FILE *out, std::FILE *err);

#endif
