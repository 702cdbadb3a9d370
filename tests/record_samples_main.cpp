// Writes the sample passes as the real validators read them:
//
//   kesta_record_samples RECORDS.jsonl JUNIT.xml [READINGS.jsonl]
//
// RECORDS gets one record per sample pass; JUNIT the whole table as one run,
// and one more pass whose serial number holds control characters and bytes
// that are not UTF-8 (the record's schema refuses such a number, so only the
// JUnit file carries it). READINGS gets the passes of readings at the ends
// of what a module can answer. Exit 0, or 1 with the reason.
#include "junit.h"
#include "record.h"
#include "record_samples.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: kesta_record_samples RECORDS.jsonl JUNIT.xml [READINGS.jsonl]\n");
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
    if (junit_start(argv[2], sample_run(true), &why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    number = 0;
    for (const sample_pass &s : samples)
        junit_add_pass(++number, s.pass);
    pass_facts odd = samples.front().pass;
    odd.serial = "SN\x01\x1b[31m\x7f\xff\xef\xbf\xbe<&\"'";
    junit_add_pass(++number, odd);
    if (junit_write(&why) != 0) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    junit_end();

    if (argc == 4) {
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
    return 0;
}
