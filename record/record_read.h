// The pass record's line read straight into the facts --summary counts,
// without building a document: the common line, plain JSON as kesta writes
// it, costs one walk over its bytes.
//
//   scan_record(line, &facts)  true: the line is a record, one the full
//        parse and its checks take, and facts holds what they would give
//        (views into line). false: not sure; the caller parses the line in
//        full, which also names what is wrong with it. Only plain forms are
//        taken: texts of printable ASCII without escapes, whole numbers of
//        up to 18 digits, each known member once; anything else is left to
//        the full parse.
#ifndef KESTA_SUMMARY_SCAN_H
#define KESTA_SUMMARY_SCAN_H

#include "summary_figures.h"

#include <string_view>

bool scan_record(std::string_view line, summary::record_facts *facts);

#endif
