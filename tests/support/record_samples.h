// Passes of every kind as the record and the JUnit writers see them, for
// their unit tests and for the files checked by the real validators
// (kesta_record_samples, validate_records.py, check_junit.py).
//
//   sample_run(production)  a run's facts; production adds the operator,
//                           the station and A0 limits 100:900.
//   sample_passes()         healthy, port B stuck at 0, silent, not opened,
//                           cut short, A0 outside its limits, a pass without
//                           the production facts, a hostile serial number
//                           (printable: the record's schema allows it), and
//                           a pass whose line went away after the first
//                           pattern.
//   reading_passes()        passes whose module answered the readings at
//                           the ends of what a reply can carry (-999, -50,
//                           9999 as module ID, A0 and port values; the
//                           software version's three characters: -99, 999).
//   checks_of(run, pass)    the checks a whole pass with these facts made,
//                           in the console's order.
//   station_run(socket)     sample_run(true) as socket N of a run of several
//                           ports, its port /dev/ttyUSB(N-1).
//   station_passes()        two batches over three sockets, in the order they
//                           ended: batch .../1 healthy, port B stuck, healthy;
//                           batch .../2 healthy, not opened, cut short.
#ifndef KESTA_TEST_SUPPORT_RECORD_SAMPLES_H
#define KESTA_TEST_SUPPORT_RECORD_SAMPLES_H

#include "record.h"

#include <string>
#include <vector>

struct sample_pass {
    const char *name;
    bool production; // run with operator, station and A0 limits
    pass_facts pass;
};

run_facts sample_run(bool production);
std::vector<sample_pass> sample_passes();
std::vector<sample_pass> reading_passes();
std::vector<check_facts> checks_of(const run_facts &run, const pass_facts &pass);

struct station_pass {
    int socket;
    int number; // the socket's own count of its passes
    pass_facts pass;
};

run_facts station_run(int socket);
std::vector<station_pass> station_passes();

#endif
