// One command-line option as a table entry: the parser, the value checks,
// the help and the completion are all made from the same entries, so an
// option is added, renamed or reworded in one place.
//
//   option_entry<Options>{name, value, ...}
//       name     "--log"
//       value    the value's name in usage lines and the manual ("FILE");
//                "" for a flag, which takes none
//       optional the value is given only as --name=VALUE (--wait[=SECONDS]):
//                a bare --name takes no word after it
//       needs    what an empty value lacks ("a file name": "--log needs a
//                file name"); "" when the check below says it
//       refusal  what a refused value is told ("needs a number from 1 to
//                1000000"); "" when the usage line alone tells it
//       usage    the usage line follows a refusal too
//       choices  the values it takes, space-separated ("text json csv"), or
//                "" when any the check passes
//       section  where --help tells it
//       help     its lines of --help, "" when another entry's lines tell it
//       take     checks the text and stores it in *options: 0, or -1 when
//                refused; null for an option the parser itself acts on
#ifndef KESTA_OPTION_ENTRY_H
#define KESTA_OPTION_ENTRY_H

#include <string>

template <class Options> struct option_entry {
    const char *name;
    const char *value;
    bool optional;
    const char *needs;
    const char *refusal;
    bool usage;
    const char *choices;
    int section;
    const char *help;
    int (*take)(const std::string &text, Options *options);
};

#endif
