// What one pass of kesta does with a given module, as every suite expects
// it: the commands it sends, what it prints, where its tones and pauses
// fall, the least time it can take, and the shape of each of its messages.
// Plain text work, no device and no process, so it builds for every target.
//
//   pass_commands                 every command of a pass, in the order sent;
//                                 [checks_first, checks_end) are the port checks
//   commands(first, end)          pass_commands[first, end) as the bytes sent
//   module_view                   what kesta makes of the module in one pass
//   healthy_module()              the simulator's default module
//   failing_module(id, version)   every exchange after the identity fails
//   pattern_text / checks_text / pass_text
//                                 the console for one pattern's check, for
//                                 the port checks, for a whole pass from its
//                                 header to its closing line; with
//                                 sounds::marked the tones and pauses appear
//                                 where they fall, as beep_mark and pause_mark
//   pass_floor(view, timeouts)    seconds its pauses and tones take, plus
//                                 100 ms for each reply byte waited for in vain
//   usage_text, open_error(port), closing_line   the texts outside a pass
//   pass_landmarks()              what every pass prints in order, whatever
//                                 the module answers
//   is_kesta_line(line)           whether a line is one of kesta's messages
//                                 with a number a reply could give
#ifndef KESTA_TEST_SUPPORT_PASS_MODEL_H
#define KESTA_TEST_SUPPORT_PASS_MODEL_H

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::array<std::string_view, 19> pass_commands = {
    "!SMID?;", "!SVER?;", "!SB=000;", "!SC=000;",  "!B=170;",  "!C=170;", "!B?;",
    "!C?;",    "!B=049;", "!C=049;",  "!B?;",      "!C?;",     "!B=085;", "!C=085;",
    "!B?;",    "!C?;",    "!A0?;",    "!XLED1=1;", "!XLED1=0;"};
inline constexpr std::size_t checks_first = 2;
inline constexpr std::size_t checks_end = 17;

std::string commands(std::size_t first = 0, std::size_t end = pass_commands.size());

inline constexpr std::array<int, 3> patterns = {170, 49, 85};

// Patterns in the order above; within each, port B then port C.
struct module_view {
    int id = 123;
    int version = 12;
    std::array<bool, 2> direction_ok = {true, true};
    std::array<bool, 6> write_ok = {true, true, true, true, true, true};
    std::array<int, 6> reads = {170, 170, 49, 49, 85, 85};
    int analogue = 512;
};

module_view healthy_module();
module_view failing_module(int id = -1, int version = -1);

enum class sounds { left_out, marked };

std::string beep_mark(unsigned frequency_hz, unsigned duration_ms);
std::string pause_mark(unsigned duration_ms);

std::string pattern_text(const module_view &v, std::size_t pattern, sounds how);
std::string checks_text(const module_view &v, sounds how);
std::string pass_text(const module_view &v, sounds how = sounds::left_out);
double pass_floor(const module_view &v, int timeouts = 0);

inline constexpr std::string_view usage_text = "Usage: kesta.exe port e.g. kesta.exe COM4\n";
inline constexpr std::string_view closing_line = "Closing port...\n";
std::string open_error(const std::string &port);

std::vector<std::string> pass_landmarks();
bool is_kesta_line(const std::string &line);

#endif
