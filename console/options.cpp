// The command line through CLI11. CLI11 reports by exception; they are
// caught here and told in kesta's own words, so no other file sees one.
#include "options.h"

#include "identity.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr char base_usage[] = "Usage: kesta.exe port e.g. kesta.exe COM4\n";
constexpr long max_passes = 1000000;
// The readings a module can give: atoi over its four reply characters.
constexpr long lowest_a0_limit = -999;
constexpr long highest_a0_limit = 9999;

// kesta's options, one line each. A value option's description is what its
// value must be ("kesta: --log needs a file name"), its type name the value
// in its usage line ("Usage: kesta --log FILE PORT").
// The texts of --passes and --a0-limits, read once CLI11 is done.
struct option_texts {
    std::string passes;
    std::string a0_limits;
};

void add_options(CLI::App &app, run_options &options, option_texts &texts)
{
    app.add_option("--log", options.log_path, "a file name")->type_name("FILE");
    app.add_option("--passes", texts.passes, "a number")->type_name("N");
    app.add_option("--serial", options.serial, "a serial number")->type_name("SN");
    app.add_flag("--ask-serial", options.ask_serial);
    app.add_option("--operator", options.operator_name, "a name")->type_name("NAME");
    app.add_option("--station", options.station, "a name")->type_name("NAME");
    app.add_option("--a0-limits", texts.a0_limits, "two limits")->type_name("LOW:HIGH");
    app.add_option("--junit", options.junit_path, "a file name")->type_name("FILE");
    app.add_option("--db", options.db, "a connection string")->type_name("CONNECTION");
    app.add_flag("--db-init");
    // Each answers alone in first place; anywhere else it is ignored.
    for (const char *first_only : {"--list", "--help", "--version", "--summary"})
        app.add_flag(first_only);
}

bool takes_value(const CLI::Option &option)
{
    return option.get_items_expected_max() > 0;
}

// The option a "--name" or "--name=VALUE" argument names, or null.
const CLI::Option *named_option(const CLI::App &app, std::string_view arg)
{
    if (arg.size() <= 2 || arg.substr(0, 2) != "--")
        return nullptr;
    const CLI::Option *option = app.get_option_no_throw(std::string(arg.substr(0, arg.find('='))));
    return option != nullptr && !option->get_positional() ? option : nullptr;
}

// One of kesta's options as written: a flag bare, a value option either way.
bool is_kesta_option(const CLI::App &app, std::string_view arg)
{
    const CLI::Option *option = named_option(app, arg);
    return option != nullptr && (arg.find('=') == std::string_view::npos || takes_value(*option));
}

bool looks_like_option(std::string_view arg)
{
    return arg.size() > 1 && arg.front() == '-';
}

bool options_follow(const CLI::App &app, const std::vector<std::string> &args)
{
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (is_kesta_option(app, args[i]))
            return true;
    return false;
}

// --wait or --wait=SECONDS (1 to 999999), anywhere before "--": taken out
// before CLI11 sees the rest, since a bare --wait takes no value and must not
// take the port for one. The limit in seconds, 0 for none, -1 for no --wait;
// -2 for one that is not a --wait kesta takes.
int take_wait(std::vector<std::string> *args)
{
    int limit = -1;
    for (auto arg = args->begin(); arg != args->end() && *arg != "--";) {
        const std::string_view a = *arg;
        if (a != "--wait" && a.substr(0, 7) != "--wait=") {
            ++arg;
            continue;
        }
        if (a == "--wait") {
            limit = 0;
        } else {
            const std::string_view digits = a.substr(7);
            if (digits.empty() || digits.size() > 6 ||
                digits.find_first_not_of("0123456789") != std::string_view::npos)
                return -2;
            limit = std::stoi(std::string(digits));
            if (limit == 0)
                return -2;
        }
        arg = args->erase(arg);
    }
    return limit;
}

int refuse(const std::string &message)
{
    std::fputs(message.c_str(), stderr);
    return 1;
}

std::string usage_of(const CLI::Option &option)
{
    return "Usage: kesta " + option.get_name() + " " + option.get_type_name() + " PORT\n";
}

// CLI11 takes an option's value from the next argument whatever it is: an
// empty "--log=" would take the port for the file, and a --log last would be
// told in CLI11's words. Both are caught here first, walking the arguments
// as CLI11 will.
int check_values(const CLI::App &app, const std::vector<std::string> &args)
{
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        const CLI::Option *option = named_option(app, args[i]);
        if (option == nullptr)
            continue;
        const std::size_t equals = args[i].find('=');
        const std::string name = option->get_name();
        if (!takes_value(*option)) {
            if (equals != std::string::npos)
                return refuse("kesta: " + name + " takes no value\n");
            continue;
        }
        std::string_view value;
        if (equals != std::string::npos)
            value = std::string_view(args[i]).substr(equals + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return refuse(usage_of(*option));
        if (value.empty())
            return refuse("kesta: " + name + " needs " + option->get_description() + "\n" +
                          usage_of(*option));
    }
    return 0;
}

// What CLI11 has left once it has parsed: no option it did not know, none
// given twice.
int check_parsed(const CLI::App &app)
{
    for (const std::string &arg : app.remaining())
        if (arg != "--")
            return refuse("kesta: unknown option " + arg + " (kesta --help lists the options)\n");
    for (const CLI::Option *option : app.get_options())
        if (!option->get_positional() && takes_value(*option) && option->count() > 1)
            return refuse("kesta: " + option->get_name() + " given more than once\n");
    return 0;
}

// A whole decimal integer within [low, high], or false.
bool integer_in(const std::string &text, long low, long high, int *value)
{
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("-0123456789", 0) != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high)
        return false;
    *value = static_cast<int>(n);
    return true;
}

// The values CLI11 took as text, in kesta's words.
int check_production_values(const option_texts &texts, run_options *options)
{
    if (!texts.passes.empty() && !integer_in(texts.passes, 1, max_passes, &options->passes))
        return refuse("kesta: --passes needs a number from 1 to 1000000\n"
                      "Usage: kesta --passes N PORT\n");
    if (!texts.a0_limits.empty()) {
        const std::size_t colon = texts.a0_limits.find(':');
        if (colon == std::string::npos ||
            !integer_in(texts.a0_limits.substr(0, colon), lowest_a0_limit, highest_a0_limit,
                        &options->a0_low) ||
            !integer_in(texts.a0_limits.substr(colon + 1), lowest_a0_limit, highest_a0_limit,
                        &options->a0_high) ||
            options->a0_low > options->a0_high)
            return refuse("kesta: --a0-limits needs LOW:HIGH, whole numbers from -999 to 9999 "
                          "with LOW no more than HIGH\n"
                          "Usage: kesta --a0-limits LOW:HIGH PORT\n");
        options->a0_limited = true;
    }
    const std::pair<const char *, const std::string *> identities[] = {
        {"--serial", &options->serial},
        {"--operator", &options->operator_name},
        {"--station", &options->station}};
    for (const auto &[name, text] : identities)
        if (!text->empty() && !is_identity(*text))
            return refuse(std::string("kesta: ") + name + " " + identity_rule + "\n");
    return 0;
}

// kesta --forward [--list-held] [--db CONNECTION] LOG...: read by hand, as
// its arguments are files and two options only.
int parse_forward(const std::vector<std::string> &args, run_options *options)
{
    options->mode = run_mode::forward;
    const char usage[] = "Usage: kesta --forward LOG... --db CONNECTION\n"
                         "       kesta --forward --list-held LOG... [--db CONNECTION]\n";
    bool plain_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (plain_only || a.empty() || a[0] != '-' || a == "-") {
            options->forward_logs.push_back(a);
        } else if (a == "--") {
            plain_only = true;
        } else if (a == "--list-held") {
            options->list_held = true;
        } else if (a == "--db" || a.rfind("--db=", 0) == 0) {
            if (!options->db.empty())
                return refuse("kesta: --db given more than once\n");
            options->db = a == "--db" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(5);
            if (options->db.empty())
                return refuse("kesta: --db needs a connection string\n" + std::string(usage));
        } else {
            return refuse("kesta: unknown option " + a + " (kesta --help lists the options)\n");
        }
    }
    if (options->forward_logs.empty() || (options->db.empty() && !options->list_held))
        return refuse(usage);
    return 0;
}

// No port: the usage of the first value option given, else the plain one.
int no_port(const CLI::App &app)
{
    for (const CLI::Option *option : app.get_options())
        if (!option->get_positional() && takes_value(*option) && option->count() > 0)
            return refuse(usage_of(*option));
    std::fputs(base_usage, stderr);
    return 1;
}

} // namespace

bool gives_verdicts(const run_options &options)
{
    return options.passes > 0 || !options.serial.empty() || options.ask_serial;
}

int parse_options(int argc, const char *const argv[], run_options *options)
{
    *options = run_options{};
    if (argc < 2) {
        std::fputs(base_usage, stderr);
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool options_first = args.front() == "--list" || args.front() == "--help" ||
                               args.front() == "--version" || args.front() == "--summary" ||
                               args.front() == "--forward";
    if (!options_first) {
        options->wait_limit = take_wait(&args);
        if (options->wait_limit == -2 || (options->wait_limit >= 0 && args.empty())) {
            std::fputs("Usage: kesta --wait[=SECONDS] PORT\n", stderr);
            return 1;
        }
    }
    const std::string &first = args.front();
    if (first == "--list" || first == "--help" || first == "--version") {
        options->mode = first == "--list"   ? run_mode::list_ports
                        : first == "--help" ? run_mode::help
                                            : run_mode::version;
        return 0;
    }

    CLI::App app;
    app.set_help_flag();
    app.allow_windows_style_options(false); // "/dev/..." and "/x" are plain
    app.allow_extras();                     // unknown options told by check_parsed
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    option_texts values;
    add_options(app, *options, values);
    std::vector<std::string> plain;
    app.add_option("plain", plain);

    // --summary reads its own options and files (summary.h).
    if (first == "--summary") {
        options->mode = run_mode::summary;
        std::vector<const char *> texts;
        for (auto arg = args.begin() + 1; arg != args.end(); ++arg)
            texts.push_back(arg->c_str());
        return parse_summary_options(static_cast<int>(texts.size()), texts.data(),
                                     &options->summary, stderr);
    }
    if (first == "--forward")
        return parse_forward(args, options);
    // "--" first ends the options when anything follows it.
    const bool port_first = !is_kesta_option(app, first) &&
                            !(looks_like_option(first) &&
                              (options_follow(app, args) || (first == "--" && args.size() > 1)));
    const auto parsed_from = port_first ? args.begin() + 1 : args.begin();
    const std::vector<std::string> rest(parsed_from, args.end());
    if (check_values(app, rest) != 0)
        return 1;
    try {
        app.parse(std::vector<std::string>(rest.rbegin(), rest.rend()));
    } catch (const CLI::Error &error) {
        return refuse(std::string("kesta: ") + error.what() + "\n");
    }
    if (check_parsed(app) != 0 || check_production_values(values, options) != 0)
        return 1;
    // The database's options: --db-init stands without a port; --db with
    // passes forwards from the log, which it needs.
    if (app.count("--db-init") > 0) {
        if (options->db.empty())
            return refuse("Usage: kesta --db CONNECTION --db-init\n");
        options->mode = run_mode::db_init;
        return 0;
    }
    if (!options->db.empty() && options->log_path.empty())
        return refuse("kesta: --db needs --log FILE: the log is where records wait for the "
                      "database\nUsage: kesta --log FILE --db CONNECTION PORT\n");

    if (port_first)
        options->port = first;
    else if (!plain.empty())
        options->port = plain.front();
    else
        return no_port(app);
    return 0;
}
