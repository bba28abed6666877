// The argument parser. It walks argv once, descending into subcommands as their words appear;
// global arguments are accepted at every depth below the command that declares them.
#include "cli/args/parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/args/help.h"
#include "cli/args/suggest.h"

namespace tarvic::cli::args {
namespace {

// Whether a word read where a command word or a positional value may stand is an option instead.
bool starts_new_arg(std::string_view token) { return token.size() > 1 && token.front() == '-'; }

// One parse of one argv. run() sorts each token into a long option, a short cluster or a plain
// word; m_levels grows by one Level for each subcommand word, and finish() folds the levels into
// nested Matches. Every early end, help included, travels as the error of a Result, so TRY passes
// it straight up to the caller.
class Parser {
  public:
    // Keeps argv by reference and root by address, so both must outlive the parser. The root level
    // exists from the start, so current() and front() need no check for an empty stack.
    Parser(const Command& root, const std::vector<std::string>& argv) : m_argv(argv) {
        Level level;
        level.path.command = &root;
        level.path.usage_name = program_name(root, argv);
        level.path.is_root = true;
        m_levels.push_back(std::move(level));
    }

    Result<Matches, ParseExit> run() {
        // Starts after the program path; an empty argv skips the loop and goes to finish(). The
        // position is a member because store_option moves it on when it takes the next token as a
        // value.
        for (m_pos = 1; m_pos < m_argv.size(); ++m_pos) {
            const std::string& token = m_argv[m_pos];
            // Only the first separator is dropped. Once the flag is set, later tokens, another --
            // among them, go to word().
            if (!m_after_double_dash && token == "--") {
                m_after_double_dash = true;
            } else if (!m_after_double_dash && token.rfind("--", 0) == 0) {
                TRY(long_option(std::string_view(token).substr(2)));
            } else if (!m_after_double_dash && starts_new_arg(token)) {
                // Comes after the test for two dashes, since such tokens pass starts_new_arg too.
                // A lone - does not pass it and is read as a word.
                TRY(short_cluster(token));
            } else {
                TRY(word(token));
            }
        }
        return finish();
    }

  private:
    struct Level {
        CommandPath path;
        Matches matches;
        std::size_t next_positional = 0;
        // Stays 0 for the root, the place of the program path, so the comparison in finish() also
        // works for a root that requires a subcommand.
        std::size_t word_index = 0;  // where the command word stood in argv
    };

    struct Found {
        const Arg* arg;
        std::size_t owner;  // the level whose matches hold the value
    };

    // The reference may dangle once word() pushes a level, as the vector can reallocate.
    Level& current() { return m_levels.back(); }
    bool at_root() const { return m_levels.size() == 1; }

    ParseExit usage_error(std::string_view message, std::string_view tip = {}) {
        return usage_error_at(current().path, message, tip);
    }

    static ParseExit usage_error_at(const CommandPath& path, std::string_view message,
                                    std::string_view tip = {}) {
        return {USAGE_ERROR_STATUS, ParseExit::Stream::Stderr,
                render_usage_error(message, tip, path)};
    }

    ParseExit help_exit(bool long_form) {
        return {0, ParseExit::Stream::Stdout, render_help(current().path, long_form)};
    }

    ParseExit version_exit() {
        const Command& root = *m_levels.front().path.command;
        return {0, ParseExit::Stream::Stdout, root.name() + " " + root.version() + "\n"};
    }

    // Below the root, or with no version text, -V and --version are looked up like other names, so
    // app get -V ends as an unknown argument.
    bool offers_version() const {
        return at_root() && !m_levels.front().path.command->version().empty();
    }

    // The option or flag of the current command, else a global one of a command above it.
    template <class Pred>
    std::optional<Found> find(Pred matches_name) {
        // Walks from the innermost level outwards, so a command's own option wins over a global of
        // the same name. k is tested before it is decremented, so the unsigned index reaches 0 and
        // the loop still ends.
        for (std::size_t k = m_levels.size(); k-- > 0;) {
            for (const Arg& arg : m_levels[k].path.command->args()) {
                if (arg.is_positional() || !matches_name(arg)) continue;
                // k becomes the owner: in app get --output raw the option is found at level 0 and
                // stored there, though get is the current command.
                if (k + 1 == m_levels.size() || arg.is_global()) return Found{&arg, k};
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> long_names() {
        std::vector<std::string> names;
        for (const Arg* arg : current().path.all_args()) {
            if (!arg->is_positional()) names.push_back(arg->long_name());
        }
        // These two are answered in long_option without an Arg, so they are added by hand to be
        // suggested.
        names.push_back("help");
        if (offers_version()) names.push_back("version");
        return names;
    }

    bool has_positionals() {
        const auto args = current().path.all_args();
        return std::any_of(args.begin(), args.end(),
                           [](const Arg* a) { return a->is_positional(); });
    }

    // Callers pass shown through utf8::lossy first. A similar name takes priority over the hint
    // about --, which appears only where the command has positionals. Short options pass an empty
    // name and so get no suggestion.
    ParseExit unknown_argument(const std::string& shown, std::string_view name_for_suggestion) {
        std::string tip;
        if (!name_for_suggestion.empty()) {
            if (auto best = best_suggestion(name_for_suggestion, long_names())) {
                tip = "a similar argument exists: '--" + *best + "'";
            }
        }
        if (tip.empty() && has_positionals()) {
            tip = "to pass '" + shown + "' as a value, use '-- " + shown + "'";
        }
        return usage_error("unexpected argument '" + shown + "' found", tip);
    }

    Result<void, ParseExit> long_option(std::string_view body) {
        const std::size_t eq = body.find('=');
        // With no = the npos length takes the whole body. Only the first = splits, so --filter=a=b
        // gives a=b, and --title= gives an empty value, which is not the same as none.
        const std::string name(body.substr(0, eq));
        std::optional<std::string> inline_value;
        if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));

        // Tested before the grammar, so an argument declared as help is not reached by its long
        // name. Returning at once leaves the tokens after it unread.
        if (name == "help" || (name == "version" && offers_version())) {
            if (inline_value) return err(unexpected_value(*inline_value, "--" + name));
            return err(name == "help" ? help_exit(true) : version_exit());
        }
        std::optional<Found> found = find([&](const Arg& arg) { return arg.long_name() == name; });
        if (!found) return err(unknown_argument("--" + utf8::lossy(name), utf8::lossy(name)));
        return store_option(*found, std::move(inline_value), true);
    }

    Result<void, ParseExit> short_cluster(std::string_view token) {
        for (std::size_t j = 1; j < token.size();) {
            // Steps by whole characters, so an error shows a complete letter rather than one byte
            // of it. Only single-byte letters are looked up, since short_name() is compared with
            // one char.
            const std::size_t len = utf8::char_length(token, j);
            const std::string_view letter = token.substr(j, len);
            j += len;
            if (letter == "h") return err(help_exit(false));
            if (letter == "V" && offers_version()) return err(version_exit());
            std::optional<Found> found = std::nullopt;
            if (len == 1) {
                found = find([&](const Arg& arg) { return arg.short_name() == letter.front(); });
            }
            if (!found) {
                // Appended rather than "-" + text, which GCC 12 at -O2 warns about (-Wrestrict).
                return err(unknown_argument(std::string(1, '-').append(utf8::lossy(letter)), {}));
            }
            // In -yt bug, y is stored and the loop goes on to t, which takes a value and finds the
            // token used up, so bug supplies it.
            if (!found->arg->takes_value()) {
                TRY(store_flag(*found));
                continue;
            }
            std::string_view rest = token.substr(j);
            if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
            std::optional<std::string> value;
            // Asks whether text follows the letter, not whether rest is empty: -f= passes an empty
            // value, while -f alone takes the next token. -f=p=q loses one = and passes p=q.
            if (j < token.size()) value = std::string(rest);
            return store_option(*found, std::move(value), false);
        }
        return Ok{};
    }

    ParseExit unexpected_value(const std::string& value, const std::string& shown) {
        return usage_error("unexpected value '" + utf8::lossy(value) + "' for '" + shown +
                           "' found; no more were expected");
    }

    Result<void, ParseExit> store_flag(const Found& found) {
        Matches& matches = m_levels[found.owner].matches;
        // Looks at the owner's matches, so --quiet before a subcommand and again after it counts
        // as a repeat.
        if (matches.given(found.arg->id())) {
            return err(usage_error("the argument '" + found.arg->display() +
                                   "' cannot be used multiple times"));
        }
        matches.add_value(found.arg->id(), true);
        return Ok{};
    }

    // Stores a flag or an option's value. A value not attached to the option is the next argument,
    // whatever it begins with ("--body '- a bullet'", "--limit -1"), as getopt takes it.
    Result<void, ParseExit> store_option(const Found& found, std::optional<std::string> value,
                                         bool is_long) {
        const Arg& arg = *found.arg;
        if (!arg.takes_value()) {
            if (value && is_long) return err(unexpected_value(*value, arg.display()));
            return store_flag(found);
        }
        if (!value) {
            if (m_pos + 1 < m_argv.size()) {
                // Moves m_pos onto the value so that run() does not read it again. A -- taken here
                // is a plain value and does not end the options.
                value = m_argv[++m_pos];
            } else {
                return err(usage_error("a value is required for '" + arg.display() +
                                       "' but none was supplied"));
            }
        }
        Matches& matches = m_levels[found.owner].matches;
        // Defaults are filled in only by finish(), so given() is true here just for an earlier use
        // on the command line.
        if (matches.given(arg.id()) && !arg.is_repeatable()) {
            return err(
                usage_error("the argument '" + arg.display() + "' cannot be used multiple times"));
        }
        return store_value(matches, arg, *value);
    }

    Result<void, ParseExit> store_value(Matches& matches, const Arg& arg,
                                        const std::string& value) {
        if (!arg.parser().accepts_non_utf8() && !unicode::is_valid_utf8(value)) {
            return err(usage_error("invalid UTF-8 was detected in one or more arguments"));
        }
        auto parsed = arg.parser()(value);
        if (!parsed.ok()) {
            return err(usage_error("invalid value '" + utf8::lossy(value) + "' for '" +
                                   arg.display() + "': " + parsed.error()));
        }
        matches.add_value(arg.id(), std::move(parsed).value());
        return Ok{};
    }

    Result<void, ParseExit> word(const std::string& token) {
        const Command& command = *current().path.command;
        // A command with subcommands reads each word as a command name, even after --, so its own
        // positionals are not filled. help is tested first and wins over a declared subcommand of
        // that name.
        if (command.has_subcommands()) {
            if (token == help_subcommand().name()) return err(help_command());
            const Command* sub = command.find_subcommand(token);
            if (!sub) return err(unrecognized_subcommand(command, token));
            Level level;
            level.path = current().path.child(*sub);
            level.word_index = m_pos;
            m_levels.push_back(std::move(level));
            return Ok{};
        }
        Level& level = current();
        std::vector<const Arg*> positionals;
        for (const Arg* arg : level.path.all_args()) {
            if (arg->is_positional()) positionals.push_back(arg);
        }
        if (level.next_positional >= positionals.size()) {
            return err(usage_error("unexpected argument '" + utf8::lossy(token) + "' found"));
        }
        const Arg& arg = *positionals[level.next_positional];
        // A takes_rest positional keeps its index and collects all later words: in make task a=1
        // b=2, task moves the index from 0 to 1 and the other two go to fields.
        if (!arg.is_takes_rest()) ++level.next_positional;
        return store_value(level.matches, arg, token);
    }

    ParseExit unrecognized_subcommand(const Command& command, const std::string& token) {
        std::vector<std::string> names;
        for (const Command& sub : command.subcommands()) names.push_back(sub.name());
        names.push_back(help_subcommand().name());
        std::string tip;
        if (auto best = best_suggestion(utf8::lossy(token), names)) {
            tip = "a similar subcommand exists: '" + *best + "'";
        }
        return usage_error("unrecognized subcommand '" + utf8::lossy(token) + "'", tip);
    }

    // `help [COMMAND]...`: the help page of the named subcommand, or of the command itself.
    ParseExit help_command() {
        // Walks down a copy from the current command and leaves m_levels alone, so help daemon run
        // and daemon help run reach the same page. Required arguments are not checked on this way
        // out.
        CommandPath target = current().path;
        for (std::size_t k = m_pos + 1; k < m_argv.size(); ++k) {
            const std::string& name = m_argv[k];
            const Command* sub = nullptr;
            if (!starts_new_arg(name) && !target.is_help_command) {
                sub = target.command->find_subcommand(name);
                if (!sub && target.command->has_subcommands() && name == help_subcommand().name()) {
                    sub = &help_subcommand();
                }
            }
            // A word with a dash is blamed on help and shows its usage line; an unknown name is
            // blamed on the deepest command reached, so help daemon nope shows the usage of
            // daemon.
            if (!sub) {
                const std::string shown = utf8::lossy(name);
                if (starts_new_arg(name)) {
                    return usage_error_at(current().path.child(help_subcommand()),
                                          "unexpected argument '" + shown + "' found");
                }
                return usage_error_at(target, "unrecognized subcommand '" + shown + "'");
            }
            target = target.child(*sub);
        }
        return {0, ParseExit::Stream::Stdout, render_help(target, true)};
    }

    Result<Matches, ParseExit> finish() {
        Level& last = current();
        if (last.path.command->requires_subcommand()) {
            // True when the command word ended the line. app --quiet daemon has word_index 2 and
            // size 3 and gets the help page; app daemon --quiet has 1 and 3 and gets the message
            // that lists the subcommands.
            if (last.word_index + 1 == m_argv.size()) {
                ParseExit help = help_exit(false);
                return err(ParseExit{USAGE_ERROR_STATUS, ParseExit::Stream::Stderr, help.text});
            }
            return err(missing_subcommand());
        }
        // Outermost first, so a gap in an outer command is reported before one further in.
        for (Level& level : m_levels) {
            TRY(check_required(level));
            TRY(apply_defaults(level));
        }
        // Innermost first, because set_subcommand moves the matches: each level must have its own
        // subcommand attached before it is moved into its parent. With the root alone the loop
        // does nothing.
        for (std::size_t k = m_levels.size() - 1; k > 0; --k) {
            m_levels[k - 1].matches.set_subcommand(m_levels[k].path.command->name(),
                                                   std::move(m_levels[k].matches));
        }
        return std::move(m_levels.front().matches);
    }

    ParseExit missing_subcommand() {
        std::string names;
        for (const Command& sub : current().path.command->subcommands()) {
            names += (names.empty() ? "" : ", ") + sub.name();
        }
        names += ", " + help_subcommand().name();
        return usage_error(
            "'" + current().path.usage_name +
            "' requires a subcommand but one was not provided\n  [subcommands: " + names + "]");
    }

    // Two passes list options before positionals whatever their declaration order, as the usage
    // line does: for make, --title comes before KIND.
    Result<void, ParseExit> check_required(Level& level) {
        std::vector<const Arg*> missing;
        for (const Arg& arg : level.path.command->args()) {
            if (!arg.is_positional() && arg.is_required() && !level.matches.given(arg.id())) {
                missing.push_back(&arg);
            }
        }
        for (const Arg& arg : level.path.command->args()) {
            if (arg.is_positional() && arg.is_required() && !level.matches.given(arg.id())) {
                missing.push_back(&arg);
            }
        }
        if (missing.empty()) return Ok{};
        std::string message = "the following required arguments were not provided:";
        for (const Arg* arg : missing) message += "\n  " + arg->display();
        return err(usage_error_at(level.path, message));
    }

    Result<void, ParseExit> apply_defaults(Level& level) {
        for (const Arg& arg : level.path.command->args()) {
            if (level.matches.given(arg.id())) continue;
            if (!arg.takes_value()) {
                // A flag left out gets false, so reading it as required succeeds; an option with
                // neither value nor default stays absent.
                level.matches.set_default(arg.id(), false);
            } else if (arg.default_value()) {
                // Runs the default through the same parser as typed input, so conversion finds the
                // same type either way.
                auto parsed = arg.parser()(*arg.default_value());
                if (!parsed.ok()) {
                    return err(usage_error_at(level.path, "invalid value '" + *arg.default_value() +
                                                              "' for '" + arg.display() +
                                                              "': " + parsed.error()));
                }
                level.matches.set_default(arg.id(), std::move(parsed).value());
            }
        }
        return Ok{};
    }

    const std::vector<std::string>& m_argv;
    std::vector<Level> m_levels;
    std::size_t m_pos = 1;
    bool m_after_double_dash = false;
};

}  // namespace

std::string program_name(const Command& root, const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return root.name();
    const std::string& path = argv.front();
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || !unicode::is_valid_utf8(name)) return root.name();
    return name;
}

Result<Matches, ParseExit> parse(const Command& root, const std::vector<std::string>& argv) {
    return Parser(root, argv).run();
}

ParseExit conversion_error(const Command& root, const std::string& program,
                           const std::string& message) {
    // The path names the root alone, so the usage line is the root's even when it was a
    // subcommand's value that failed to convert.
    CommandPath path;
    path.command = &root;
    path.usage_name = program;
    path.is_root = true;
    return {USAGE_ERROR_STATUS, ParseExit::Stream::Stderr, render_usage_error(message, {}, path)};
}

}  // namespace tarvic::cli::args
