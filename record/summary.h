// kesta --summary: pass logs read back.
//
//   summarise(files, out, err)
//        reads each file ("-" is standard input) as a stream, a line at a
//        time, and prints on out: the passes by verdict, in how many runs
//        (a run is counted at its first pass's record), from the first start
//        to the last end; the modules seen with their passes and fails; each
//        distinct failure with its count, most frequent first; analogue A0's
//        lowest, median and highest over the passes that read it. A line that
//        is not a record is named on err as FILE:LINE: reason and left out,
//        as is a last line without its line feed. Memory stays flat however
//        long the files are: counts only, and A0 in a counting histogram.
//        0 when every line was a record, 1 when a file could not be read,
//        2 when lines were left out (1 wins over 2).
#ifndef KESTA_SUMMARY_H
#define KESTA_SUMMARY_H

#include <cstdio>
#include <string>
#include <vector>

int summarise(const std::vector<std::string> &files, std::FILE *out, std::FILE *err);

#endif
