// Writes the sample passes as the real validators read them:
//
//   kesta_record_samples RECORDS.jsonl JUNIT.xml [READINGS.jsonl
//                        [STATION.jsonl STATION.xml [APPENDED.xml]]]
//
// RECORDS gets one record per sample pass; JUNIT the whole table as one run,
// and one more pass whose serial number holds control characters and bytes
// that are not UTF-8 (the record's schema refuses such a number, so only the
// JUnit file carries it). READINGS gets the passes of readings at the ends
// of what a module can answer. STATION gets the records and the JUnit file
// of a run of three sockets (station_passes); APPENDED the same run's JUnit
// file as it is between passes, each appended, the last too, with no
// write at the end. Exit 0, or 1 with the reason.
#include "junit.h"
#include "record.h"
#include "record_samples.h"

#include <cstdio>

namespace {

// The station's JUnit file, each pass appended as it is added.
int write_appended(const char *junit_path)
{
    std::vector<run_facts> sockets;
    for (int socket = 1; socket <= 3; ++socket)
        sockets.push_back(station_run(socket));
    std::string why;
    junit_file junit;
    int status = junit_start(&junit, junit_path, sockets, &why);
    std::vector<station_pass> passes = station_passes();
    // A serial number that needs escaping, in a suite of its own appended.
    passes.push_back(passes.front());
    passes.back().number = 9;
    passes.back().pass.serial = "SN\x01<&\"'>]]>";
    for (const station_pass &s : passes) {
        junit_add_pass(&junit, s.socket, s.number, s.pass);
        if (status == 0)
            status = junit_append(&junit, &why);
    }
    junit_end(&junit);
    if (status != 0)
        std::fprintf(stderr, "%s\n", why.c_str());
    return status != 0 ? 1 : 0;
}

int write_station(const char *records_path, const char *junit_path)
{
    std::FILE *records = std::fopen(records_path, "wb");
    if (!records) {
        std::perror(records_path);
        return 1;
    }
    std::vector<run_facts> sockets;
    for (int socket = 1; socket <= 3; ++socket)
        sockets.push_back(station_run(socket));
    std::string why;
    junit_file junit;
    if (junit_start(&junit, junit_path, sockets, &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fclose(records);
        return 1;
    }
    for (const station_pass &s : station_passes()) {
        std::fputs(record_line(station_run(s.socket), s.number, s.pass).c_str(), records);
        junit_add_pass(&junit, s.socket, s.number, s.pass);
    }
    const int closed = std::fclose(records);
    if (closed != 0)
        std::perror(records_path);
    if (junit_write(&junit, &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    return closed != 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4 && argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: kesta_record_samples RECORDS.jsonl JUNIT.xml "
                             "[READINGS.jsonl [STATION.jsonl STATION.xml [APPENDED.xml]]]\n");
        return 1;
    }
    std::FILE *records = std::fopen(argv[1], "wb");
    if (!records) {
        std::perror(argv[1]);
        return 1;
    }
    const std::vector<sample_pass> samples = sample_passes();
    int number = 0;
    for (const sample_pass &s : samples)
        std::fputs(record_line(sample_run(s.production), ++number, s.pass).c_str(), records);
    if (std::fclose(records) != 0) {
        std::perror(argv[1]);
        return 1;
    }

    std::string why;
    junit_file junit;
    if (junit_start(&junit, argv[2], {sample_run(true)}, &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    number = 0;
    for (const sample_pass &s : samples)
        junit_add_pass(&junit, 0, ++number, s.pass);
    pass_facts odd = samples.front().pass;
    odd.serial = "SN\x01\x1b[31m\x7f\xff\xef\xbf\xbe<&\"'";
    junit_add_pass(&junit, 0, ++number, odd);
    if (junit_write(&junit, &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    junit_end(&junit);

    if (argc >= 4) {
        std::FILE *readings = std::fopen(argv[3], "wb");
        if (!readings) {
            std::perror(argv[3]);
            return 1;
        }
        number = 0;
        for (const sample_pass &s : reading_passes())
            std::fputs(record_line(sample_run(s.production), ++number, s.pass).c_str(), readings);
        if (std::fclose(readings) != 0) {
            std::perror(argv[3]);
            return 1;
        }
    }
    if (argc >= 6 && write_station(argv[4], argv[5]) != 0)
        return 1;
    if (argc == 7 && write_appended(argv[6]) != 0)
        return 1;
    return 0;
}
