// Type-ahead on a Windows console. The console edits a line only while a
// read asks for one: until then every key waits in the input buffer as a
// key event, which is read here without waiting and then dropped. ENTER
// comes as CR; backspace edits the line, as the console's own line input
// would have.
#include "type_ahead.h"

#include <vector>

#include <windows.h>

namespace {

constexpr std::size_t most_kept = 4096;

void append_utf8(std::string &text, unsigned code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The line being typed loses its last character (a whole UTF-8 sequence).
void erase_last(std::string &text)
{
    if (text.empty() || text.back() == '\n')
        return;
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
}

} // namespace

bool input_is_terminal()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return in != INVALID_HANDLE_VALUE && in != nullptr && GetConsoleMode(in, &mode);
}

int take_typed_ahead(std::string *typed, bool *ended, std::string *reason)
{
    typed->clear();
    *ended = false;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode))
        return 0;
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(in, &count)) {
        *reason = "cannot read the console's input";
        return -1;
    }
    std::vector<INPUT_RECORD> events(count);
    DWORD got = 0;
    if (count > 0 && !PeekConsoleInputW(in, events.data(), count, &got)) {
        *reason = "cannot read the console's input";
        FlushConsoleInputBuffer(in);
        return -1;
    }
    for (DWORD k = 0; k < got && !*ended; ++k) {
        const INPUT_RECORD &event = events[k];
        if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown)
            continue;
        const unsigned code = event.Event.KeyEvent.uChar.UnicodeChar;
        const WORD times = event.Event.KeyEvent.wRepeatCount;
        for (WORD r = 0; r < (times == 0 ? 1 : times) && !*ended; ++r) {
            // Ctrl-Z on a line of its own, then ENTER: the end of input.
            const std::size_t start = typed->rfind('\n') + 1;
            if (code == '\b')
                erase_last(*typed);
            else if (code == '\r' && typed->compare(start, std::string::npos, "\x1a") == 0)
                *ended = true;
            else if (code == '\r')
                *typed += '\n';
            else if (code != 0 && typed->size() < most_kept)
                append_utf8(*typed, code);
        }
    }
    if (*ended)
        typed->erase(typed->rfind('\n') + 1);
    FlushConsoleInputBuffer(in);
    return 0;
}
