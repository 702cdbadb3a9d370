#include "verdict.h"

#include "console_io.h"
#include "record_format.h"
#include "text_escape.h"

#include <cstring>
#include <string>

namespace {

namespace verdict = record_format::verdict;

struct tally {
    long long passes = 0;
    long long passed = 0;
    long long failed = 0;
    long long not_opened = 0;
    long long interrupted = 0;
};

tally counted;

const char *coloured(const char *word, const char *colour)
{
    static const bool colour_on = terminal_takes_colour();
    static std::string text;
    text = colour_on ? std::string("\033[") + colour + "m" + word + "\033[0m" : word;
    return text.c_str();
}

} // namespace

void say_verdict(int number, const pass_facts &pass)
{
    ++counted.passes;
    const char *seen = verdict_of(pass);
    std::string word;
    // A pass that did not open or was cut short may have left its line open.
    const char *lead = "";
    if (std::strcmp(seen, verdict::pass) == 0) {
        ++counted.passed;
        word = coloured("PASS", "32");
    } else if (std::strcmp(seen, verdict::fail) == 0) {
        ++counted.failed;
        const std::size_t n = pass.failures.size();
        word = std::string(coloured("FAIL", "31")) + " (" + std::to_string(n) +
               (n == 1 ? " failure)" : " failures)");
    } else if (std::strcmp(seen, verdict::not_opened) == 0) {
        ++counted.not_opened;
        word = coloured("NOT OPENED", "31");
        lead = "\n";
    } else {
        ++counted.interrupted;
        word = "INTERRUPTED";
        lead = "\n";
    }
    const std::string serial =
        pass.serial.empty() ? std::string() : ", serial " + shown_text(pass.serial);
    say("%sPass %d%s: %s\n", lead, number, serial.c_str(), word.c_str());
}

void say_tally()
{
    std::string text =
        std::to_string(counted.passes) + (counted.passes == 1 ? " pass: " : " passes: ") +
        std::to_string(counted.passed) + " passed, " + std::to_string(counted.failed) + " failed";
    if (counted.not_opened > 0)
        text += ", " + std::to_string(counted.not_opened) + " not opened";
    if (counted.interrupted > 0)
        text += ", " + std::to_string(counted.interrupted) + " interrupted";
    say("%s\n", text.c_str());
}

int verdict_status()
{
    return counted.failed > 0 ? failed_pass_status : 0;
}
