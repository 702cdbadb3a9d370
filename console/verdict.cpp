/*
 * Turns the facts of a pass into one printed line and keeps the run's counts by verdict. Each call
 * of say_verdict counts one pass, so it must come once per pass. say_tally and verdict_status only
 * read the counts and belong after the last one.
 */
#include "verdict.h"

#include "console_io.h"
#include "record_format.h"
#include "text_escape.h"

#include <cstring>
#include <string>

namespace {

namespace verdict = record_format::verdict;

// Whether standard output takes colour is asked once, at the first verdict:
// on Windows the asking may switch the console's colour on.
std::string coloured(const char *word, const char *colour)
{
    static const bool colour_on = terminal_takes_colour();
    // "PASS" with "32" becomes ESC[32mPASS ESC[0m without the space; the reset at the end keeps
    // the rest of the line in the terminal's own colour.
    return colour_on ? std::string("\033[") + colour + "m" + word + "\033[0m" : word;
}

} // namespace

void say_verdict(output &out, tally &counted, int number, const pass_facts &facts)
{
    // Each branch below adds to exactly one other counter, so passes stays the sum of the five
    // verdicts.
    ++counted.passes;
    const char *seen = verdict_of(facts);
    std::string word;
    // A pass that did not open or was cut short may have left its line open.
    const char *lead = "";
    if (std::strcmp(seen, verdict::pass) == 0) {
        ++counted.passed;
        word = coloured("PASS", "32");
    } else if (std::strcmp(seen, verdict::fail) == 0) {
        ++counted.failed;
        const std::size_t n = facts.failures.size();
        word = coloured("FAIL", "31") + " (" + std::to_string(n) +
               (n == 1 ? " failure)" : " failures)");
    } else if (std::strcmp(seen, verdict::not_opened) == 0) {
        ++counted.not_opened;
        word = coloured("NOT OPENED", "31");
        if (!facts.error.empty())
            word += " (" + shown_text(facts.error) + ")";
        lead = "\n";
    } else if (std::strcmp(seen, verdict::error) == 0) {
        ++counted.errors;
        word =
            coloured("ERROR", "31") + " (the line went away: " + shown_text(facts.line_gone) + ")";
    } else {
        // Any verdict not matched above is counted as interrupted.
        ++counted.interrupted;
        word = "INTERRUPTED";
        lead = "\n";
    }
    const std::string serial =
        facts.serial.empty() ? std::string() : ", serial " + shown_text(facts.serial);
    say(out, "%sPass %d%s: %s\n", lead, number, serial.c_str(), word.c_str());
}

void say_tally(output &out, const tally &counted)
{
    std::string text =
        std::to_string(counted.passes) + (counted.passes == 1 ? " pass: " : " passes: ") +
        std::to_string(counted.passed) + " passed, " + std::to_string(counted.failed) + " failed";
    // Passed and failed are named even at 0; these three only when there were some.
    if (counted.errors > 0)
        text += ", " + std::to_string(counted.errors) + " ended in error";
    if (counted.not_opened > 0)
        text += ", " + std::to_string(counted.not_opened) + " not opened";
    if (counted.interrupted > 0)
        text += ", " + std::to_string(counted.interrupted) + " interrupted";
    say(out, "%s\n", text.c_str());
}

int verdict_status(const tally &counted)
{
    // Tested first, so one failed unit and two ports that did not open give 3, not 1.
    if (counted.failed > 0)
        return failed_pass_status;
    // An interrupted pass still counts in passes: a run of just that one ends in 0, while a run of
    // none ends in 1.
    return counted.not_opened > 0 || counted.errors > 0 || counted.passes == 0 ? 1 : 0;
}
