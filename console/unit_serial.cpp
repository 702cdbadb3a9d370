// kesta --ask-serial: the unit's serial number, asked before each pass. A
// barcode scanner types it and ENTER, so one line is one answer. A scan that
// waited at the terminal since before the prompt was made for another unit.
#include "unit_serial.h"

#include "identity.h"
#include "text_escape.h"
#include "type_ahead.h"

typed_dropped drop_typed_ahead(output &out, const std::string &when)
{
    std::string typed;
    std::string reason;
    typed_dropped dropped;
    if (take_typed_ahead(&typed, &dropped.ended, &reason) != 0)
        say(out, "kesta: %s\n", reason.c_str());
    if (typed.empty())
        return dropped;
    // The echo of a line not yet ended left the cursor after it.
    dropped.head = typed.back() != '\n';
    if (dropped.head)
        say(out, "\n");
    std::size_t from = 0;
    while (from < typed.size()) {
        std::size_t end = typed.find('\n', from);
        if (end == std::string::npos)
            end = typed.size();
        std::string line = typed.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Shown escaped: whatever was typed, a terminal's commands included.
        say(out, "kesta: ignored \"%s\", typed %s: scan the unit again\n", shown_text(line).c_str(),
            when.c_str());
        from = end + 1;
    }
    return dropped;
}

std::string typed_when(int passes_run)
{
    if (passes_run == 0)
        return "before the first prompt";
    return "while pass " + std::to_string(passes_run) + " ran";
}

bool serial_taken(output &out, const std::string &line, std::string *serial)
{
    if (is_identity(line)) {
        *serial = line;
        return true;
    }
    // Shown escaped: the refused text may hold anything.
    say(out, "The serial number \"%s\" %s\n", shown_text(line).c_str(), identity_rule);
    return false;
}

int ask_serial_as(output &out, const std::string &prompt, const std::string &when,
                  std::string *serial)
{
    const typed_dropped dropped = drop_typed_ahead(out, when);
    if (dropped.ended)
        return -1;
    // A scan that began before the prompt: its rest is no unit's serial.
    bool rest_to_come = dropped.head;
    for (;;) {
        say(out, "%s", prompt.c_str());
        std::string line;
        if (!read_line(&line) || halted(out))
            return -1;
        if (rest_to_come) {
            rest_to_come = false;
            say(out, "kesta: ignored \"%s\", the rest of a scan typed %s: scan the unit again\n",
                shown_text(line).c_str(), when.c_str());
            continue;
        }
        if (line.empty())
            return 0;
        if (serial_taken(out, line, serial))
            return 1;
    }
}

bool ask_unit_serial(output &out, int passes_run, std::string *serial)
{
    return ask_serial_as(out, "Serial number: ", typed_when(passes_run), serial) > 0;
}

void skip_rest_of_line()
{
    for (int key = read_key(); key != EOF && key != '\n'; key = read_key()) {
    }
}
