// kesta --ask-serial: the unit's serial number, asked before each pass. A
// barcode scanner types it and ENTER, so one line is one answer.
#include "console.h"

#include "identity.h"
#include "text_escape.h"

bool ask_unit_serial(output &out, std::string *serial)
{
    for (;;) {
        say(out, "Serial number: ");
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

void skip_rest_of_line()
{
    for (int key = read_key(); key != EOF && key != '\n'; key = read_key()) {
    }
}
