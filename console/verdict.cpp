#include "verdict.h"

#include "console_io.h"
#include "text_escape.h"

#include <string>

namespace {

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

void say_verdict(output &out, verdict_tally &counted, int number, const pass_facts &facts)
{
    const verdict seen = pass_verdict(facts);
    counted.add(seen);
    std::string word;
    // A pass that did not open or was cut short may have left its line open.
    const char *lead = "";
    switch (seen) {
    case verdict::pass:
        word = coloured("PASS", "32");
        break;
    case verdict::fail: {
        const std::size_t n = facts.failures.size();
        word = coloured("FAIL", "31") + " (" + std::to_string(n) +
               (n == 1 ? " failure)" : " failures)");
        break;
    }
    case verdict::not_opened:
        word = coloured("NOT OPENED", "31");
        if (!facts.error.empty())
            word += " (" + shown_text(facts.error) + ")";
        lead = "\n";
        break;
    case verdict::error:
        word =
            coloured("ERROR", "31") + " (the line went away: " + shown_text(facts.line_gone) + ")";
        break;
    case verdict::interrupted:
        word = "INTERRUPTED";
        lead = "\n";
        break;
    }
    const std::string serial =
        facts.serial.empty() ? std::string() : ", serial " + shown_text(facts.serial);
    say(out, "%sPass %d%s: %s\n", lead, number, serial.c_str(), word.c_str());
}

std::string tally_words(const verdict_tally &counted)
{
    std::string text =
        std::to_string(counted.pass) + " passed, " + std::to_string(counted.fail) + " failed";
    if (counted.error > 0)
        text += ", " + std::to_string(counted.error) + " ended in error";
    if (counted.not_opened > 0)
        text += ", " + std::to_string(counted.not_opened) + " not opened";
    if (counted.interrupted > 0)
        text += ", " + std::to_string(counted.interrupted) + " interrupted";
    return text;
}

void say_tally(output &out, const verdict_tally &counted)
{
    const long long passes = counted.total();
    say(out, "%lld %s: %s\n", passes, passes == 1 ? "pass" : "passes",
        tally_words(counted).c_str());
}

int verdict_status(const verdict_tally &counted)
{
    if (counted.fail > 0)
        return failed_pass_status;
    return counted.not_opened > 0 || counted.error > 0 || counted.total() == 0 ? 1 : 0;
}
