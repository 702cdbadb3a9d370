// One command-line option as a table entry: the parser, the value checks,
// the help and the completion are all made from the same entries, so an
// option is added, renamed or reworded in one place.
//
//   option<Options>("--log", "FILE", take_log).needing("a file name")...
//       name     "--log"
//       value    the value's name in usage lines and the manual ("FILE");
//                "" for a flag, which takes none
//       take     checks the text and stores it in *options: 0, or -1 when
//                refused; null for an option the parser itself acts on
//     and, each named where it is given:
//       optional_value()  the value is given only as --name=VALUE
//                (--wait[=SECONDS]): a bare --name takes no word after it
//       needing(what)     what an empty value lacks ("a file name": "--log
//                needs a file name"); none when the check says it
//       refused_as(text)  what a refused value is told ("needs a number from
//                1 to 1000000"); none when the usage line alone tells it
//       usage_follows()   the usage line follows a refusal too
//       one_of(choices)   the values it takes, space-separated ("text json
//                csv"); none when any the check passes
//       told(section, help)  where --help tells it, and its lines there; no
//                lines when another entry's lines tell it
//
//   read_option_words(args, entries, syntax, &words, &wanting)
//       args as words against the entries' names, in order: an option as
//       --name VALUE or --name=VALUE (a flag, or an optional value, takes
//       no word after it), "--" ending the options, and every other word
//       plain or, when `syntax` makes it an option's, unknown. 0, or -1 when
//       the last option wanted a value and had none: *wanting is its entry,
//       and the words before it are read all the same.
#ifndef KESTA_OPTION_ENTRY_H
#define KESTA_OPTION_ENTRY_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

template <class Options> struct option_entry {
    using take_function = int (*)(const std::string &text, Options *options);

    const char *name = "";
    const char *value = "";
    bool optional = false;
    const char *needs = "";
    const char *refusal = "";
    bool usage = false;
    const char *choices = "";
    int section = 0;
    const char *help = "";
    take_function take = nullptr;

    option_entry optional_value() const { return with(&option_entry::optional, true); }
    option_entry needing(const char *what) const { return with(&option_entry::needs, what); }
    option_entry refused_as(const char *text) const { return with(&option_entry::refusal, text); }
    option_entry usage_follows() const { return with(&option_entry::usage, true); }
    option_entry one_of(const char *values) const { return with(&option_entry::choices, values); }
    option_entry told(int where, const char *lines) const
    {
        return with(&option_entry::section, where).with(&option_entry::help, lines);
    }

    // Whether it takes the next word for its value.
    bool takes_word() const { return value[0] != '\0' && take != nullptr && !optional; }

private:
    template <class T> option_entry with(T option_entry::*field, T to) const
    {
        option_entry e = *this;
        e.*field = to;
        return e;
    }
};

template <class Options>
option_entry<Options> option(const char *name, const char *value,
                             int (*take)(const std::string &text, Options *options))
{
    option_entry<Options> e;
    e.name = name;
    e.value = value;
    e.take = take;
    return e;
}

// Which words are options, every other one plain: those that start with
// "--" (the summary's files may start with one dash), or kesta's, "--"
// or "-" and a name ("-5", "---x" and "--!" are plain).
enum class option_words { double_dash, dash_and_name };

constexpr std::size_t no_entry = static_cast<std::size_t>(-1);

struct option_word {
    std::size_t entry = no_entry; // no_entry: plain, or unknown
    bool unknown = false;
    bool equals = false; // given as --name=VALUE
    std::string text;    // the value; the plain word; the unknown option as given
};

// What the reading needs of an entry.
struct option_shape {
    std::string_view name;
    bool takes_word;
};

int read_option_words(const std::vector<std::string> &args, const std::vector<option_shape> &shapes,
                      option_words syntax, std::vector<option_word> *words, std::size_t *wanting);

template <class Options>
int read_option_words(const std::vector<std::string> &args,
                      const std::vector<option_entry<Options>> &entries, option_words syntax,
                      std::vector<option_word> *words, std::size_t *wanting)
{
    std::vector<option_shape> shapes;
    for (const option_entry<Options> &e : entries)
        shapes.push_back({e.name, e.takes_word()});
    return read_option_words(args, shapes, syntax, words, wanting);
}

#endif
