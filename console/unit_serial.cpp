// kesta --ask-serial: the unit's serial number, asked before each pass. A
// barcode scanner types it and ENTER, so one line is one answer. A scan that
// waited at the terminal since before the prompt was made for another unit.
#include "unit_serial.h"

#include "identity.h"
#include "text_escape.h"
#include "type_ahead.h"

void drop_typed_ahead(output &out, const std::string &when)
{
    std::string typed;
    std::string reason;
    if (take_typed_ahead(&typed, &reason) != 0)
        say(out, "kesta: %s\n", reason.c_str());
    if (typed.empty())
        return;
    // The echo of a line not yet ended left the cursor after it.
    if (typed.back() != '\n')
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
}

std::string typed_when(int passes_run)
{
    if (passes_run == 0)
        return "before the first prompt";
    return "while pass " + std::to_string(passes_run) + " ran";
}

bool ask_serial_as(output &out, const std::string &prompt, const std::string &when,
                   std::string *serial)
{
    drop_typed_ahead(out, when);
    for (;;) {
        say(out, "%s", prompt.c_str());
        std::string line;
        if (!read_line(&line) || line.empty() || halted(out))
            return false;
        if (is_identity(line)) {
            *serial = line;
            return true;
        }
        // Shown escaped: the refused text may hold anything.
        say(out, "The serial number \"%s\" %s\n", shown_text(line).c_str(), identity_rule);
    }
}

bool ask_unit_serial(output &out, int passes_run, std::string *serial)
{
    return ask_serial_as(out, "Serial number: ", typed_when(passes_run), serial);
}

void skip_rest_of_line()
{
    for (int key = read_key(); key != EOF && key != '\n'; key = read_key()) {
    }
}
