/*
 * Sorts command-line arguments into plain words, known options and unknown ones, in one pass that
 * keeps their order. Each is tested by its leading characters, then looked up by the name before
 * any equals sign.
 */
#include "option_entry.h"

namespace {

// A character a name may start with.
bool starts_name(char c)
{
    return c != '-' && c != '!' && c != ' ' && c != '\n';
}

bool is_option_word(std::string_view word, option_words syntax)
{
    if (syntax == option_words::double_dash)
        return word.size() > 2 && word.substr(0, 2) == "--";
    if (word.size() > 2 && word.substr(0, 2) == "--" && starts_name(word[2]))
        return true;
    // A negative number is a word, not an option.
    return word.size() > 1 && word[0] == '-' && starts_name(word[1]) &&
           !(word[1] >= '0' && word[1] <= '9');
}

} // namespace

int read_option_words(const std::vector<std::string> &args, const std::vector<option_shape> &shapes,
                      option_words syntax, std::vector<option_word> *words, std::size_t *wanting)
{
    words->clear();
    bool ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        option_word word;
        // Just the first -- is dropped; a later one is kept as a plain word.
        if (!ended && arg == "--") {
            ended = true;
            continue;
        }
        if (ended || !is_option_word(arg, syntax)) {
            word.text = arg;
            words->push_back(word);
            continue;
        }
        const std::size_t equals = arg.find('=');
        // With no equals sign, find gives npos and substr keeps the whole argument.
        const std::string_view name = std::string_view(arg).substr(0, equals);
        for (std::size_t e = 0; e < shapes.size() && word.entry == no_entry; ++e)
            if (shapes[e].name == name)
                word.entry = e;
        if (word.entry == no_entry) {
            word.unknown = true;
            word.text = arg;
        } else if (equals != std::string::npos) {
            // Split at the first equals sign: --log=a=b gives the value a=b, and --log= an empty
            // one.
            word.equals = true;
            word.text = arg.substr(equals + 1);
        } else if (shapes[word.entry].takes_word) {
            // The next argument is taken whatever it looks like, even -- or another option.
            if (i + 1 == args.size()) {
                *wanting = word.entry;
                return -1;
            }
            word.text = args[++i];
        }
        words->push_back(word);
    }
    return 0;
}
