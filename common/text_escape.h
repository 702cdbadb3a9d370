// Texts from outside (records: serial numbers, stations, failures) made safe
// for where they are shown. The input is UTF-8, as the JSON parser leaves it.
//
//   shown_text(s)  s with every control character written out: C0 and DEL
//                  as \xHH (NUL too, so it never cuts a text short), C1
//                  (U+0080 to U+009F) and the bidi controls (embeddings,
//                  overrides, isolates) as \uHHHH, each byte that is not part
//                  of well-formed UTF-8 as \xHH (a lone 0x9b is CSI to many
//                  terminals), a backslash as \\ so an escape in the text
//                  cannot pass for one of ours. Nothing that reaches a
//                  terminal from it can steer the terminal.
//   shown_controls(s)  s with C0 and DEL alone written out, as \xHH in
//                  capitals, and every other byte as it is: the database
//                  commands' lines (a server's words, a held record's texts).
//   shown_name(s)  a name the operator gave (a port, a file) as shown_text
//                  shows it, but as it is when only its backslashes would
//                  change: "\\.\COM10" is printed as typed, and a name
//                  with a control character in it has every backslash
//                  doubled so none of them passes for an escape.
//   html_text(s)   shown_text(s) with & < > " ' as entities: safe in an
//                  HTML element's text and in a quoted attribute.
//   html_entities(s)  s with & < > " ' as entities, nothing else changed: for
//                  a text already made of shown_text pieces (line feeds kept).
//   csv_field(s)   shown_text(s) as one CSV field: quoted when it holds a
//                  comma, a semicolon (a separator in many locales), a
//                  quote or spaces at its ends (quotes doubled), and
//                  a leading = + - @ made inert with ' so a spreadsheet takes
//                  it as text, not a formula.
#ifndef KESTA_TEXT_ESCAPE_H
#define KESTA_TEXT_ESCAPE_H

#include <string>
#include <string_view>

std::string shown_text(std::string_view s);
std::string shown_controls(std::string_view s);
std::string shown_name(std::string_view s);
std::string html_text(std::string_view s);
std::string html_entities(std::string_view s);
std::string csv_field(std::string_view s);

#endif
