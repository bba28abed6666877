// Tables of command lines against a small grammar: what the parser matched, or the exact text and
// status it ended with.
#include "cli/args/parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/args/help.h"

namespace tarvic::cli::args {
namespace {

using Pair = std::pair<std::string, std::string>;

}  // namespace

// gtest finds this by argument-dependent lookup in the namespace of ParseExit, which does not
// search the unnamed namespace; that is why the latter is closed before it and opened again. A
// failed comparison then shows the page text with real line breaks.
void PrintTo(const ParseExit& exit, std::ostream* os) {
    *os << "status " << exit.status
        << (exit.stream == ParseExit::Stream::Stdout ? " stdout\n" : " stderr\n") << exit.text;
}

namespace {

// Splits at the first =, so a=b=c gives a and b=c, and x= gives an empty second half. Text without
// = is refused, and the message returned here ends up after the colon in the parser's usage error.
Result<Pair, std::string> parse_pair(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return err("no '=' in '" + std::string(text) + "'");
    return Pair(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
}

// Spreads the parser's rules over the commands: get has one optional positional, make has required
// arguments and a rest positional, find has short names, a repeatable option and a default, serve
// has a bounded number, and daemon nests groups. The root has no positional, and its arguments are
// all global. The usage lines and defaults in the tables below follow from this grammar, so a
// change here changes them.
Command test_grammar() {
    Command root("app");
    root.about("A test program")
        .version("1.2.3")
        .optional_subcommand()
        .subcommand(
            Command("get").about("Get a thing").arg(Arg::positional("id").help("The thing's id")))
        .subcommand(Command("make")
                        .about("Make a thing")
                        .arg(Arg::positional("kind").required().help("Kind of thing"))
                        .arg(Arg::option("title").required().help("Its title"))
                        .arg(Arg::positional("fields").takes_rest().help("Extra fields"))
                        .arg(Arg::option("body").help("Its body")))
        .subcommand(Command("find")
                        .about("Find things")
                        .arg(Arg::positional("query").help("Text to find"))
                        .arg(Arg::option("type").short_name('t').help("Filter by type"))
                        .arg(Arg::option("filter")
                                 .short_name('f')
                                 .repeatable()
                                 .parser(from_fn(parse_pair))
                                 .help("Filter by field"))
                        .arg(Arg::option("limit")
                                 .default_value("50")
                                 .parser(unsigned_integer())
                                 .help("Maximum number of results"))
                        .arg(Arg::flag("yes").short_name('y').help("Do not ask")))
        .subcommand(Command("serve").about("Serve").arg(
            Arg::option("port").default_value("7890").parser(port()).help("Port to listen on")))
        .subcommand(
            Command("daemon")
                .about("Manage the daemon")
                .subcommand(Command("run").about("Run it").arg(
                    Arg::flag("foreground").help("Stay in the foreground")))
                .subcommand(Command("auth").about("Sign in").subcommand(
                    Command("login")
                        .about("Sign in now")
                        .arg(Arg::option("provider").default_value("github").help("Provider")))))
        .subcommand(Command("hook")
                        .about("Internal hook")
                        .long_about("Internal hook.\n\nReads one object from stdin."))
        .arg(Arg::option("output").global().default_value("human").help("Output format"))
        .arg(Arg::option("project").global().parser(path()).help("Project root"))
        .arg(Arg::flag("quiet").global().help("Say less"));
    return root;
}

// any_cast by pointer matches the exact type and gives null otherwise, so each type the grammar's
// parsers store needs its own line: std::size_t for limit, std::uint16_t for port. The path:
// prefix tells a path from a string, and a type not listed prints ?, which fails the comparison.
std::string show(const std::any& value) {
    if (auto* s = std::any_cast<std::string>(&value)) return *s;
    if (auto* b = std::any_cast<bool>(&value)) return *b ? "true" : "false";
    if (auto* n = std::any_cast<std::size_t>(&value)) return std::to_string(*n);
    if (auto* p = std::any_cast<std::uint16_t>(&value)) return std::to_string(*p);
    if (auto* path = std::any_cast<std::filesystem::path>(&value)) return "path:" + path->string();
    if (auto* pair = std::any_cast<Pair>(&value))
        return "(" + pair->first + "," + pair->second + ")";
    return "?";
}

// "output=human quiet=false > find query=x limit=50 yes=false": every argument with a value, in
// declaration order, level by level.
std::string describe(const Command& command, Matches& matches) {
    std::string out;
    for (const Arg& arg : command.args()) {
        // Looks the values up without taking them, so matches stays whole. An argument neither
        // given nor defaulted has none and is left out, which is why project is missing from the
        // lines that do not pass it.
        const std::vector<std::any>* values = matches.values(arg.id());
        if (!values) continue;
        if (!out.empty()) out += ' ';
        out += arg.id() + "=";
        for (std::size_t i = 0; i < values->size(); ++i) {
            // Repeated values are joined by commas in command-line order, as in
            // filter=(a,b=c),(x,).
            out.append(i ? "," : "").append(show((*values)[i]));
        }
    }
    if (const std::string* name = matches.subcommand_name()) {
        // Not null for matches parsed from this grammar: the parser records the name of a command
        // it found there, and the built-in help ends the parse before anything is recorded.
        const Command* sub = command.find_subcommand(*name);
        const std::string rest = describe(*sub, *matches.subcommand_matches());
        out += " > " + *name;
        // A group without arguments of its own, such as daemon, gives a rest that already starts
        // with the arrow and its space, so a further space would be doubled.
        if (!rest.empty()) out += (rest.rfind(" > ", 0) == 0 ? "" : " ") + rest;
    }
    return out;
}

// args is a copy, so the tables stay as written. The path in front gives the program name app
// through its file name, and the parser starts reading after it.
std::vector<std::string> argv_of(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/local/bin/app");
    return args;
}

// want is a line in the form that describe() builds.
struct MatchCase {
    std::vector<std::string> args;
    std::string want;
};

// Command lines that must parse, each compared as one line of text, so that a wrong level, order
// or default shows up in the difference.
TEST(Parser, MatchesCommandLines) {
    // What the root shows when no global is passed: output by its default, quiet as an unset flag,
    // project absent.
    const std::string globals = "output=human quiet=false";
    // Some rows need tracing. In get --output raw X the value lands at the root, not under get. In
    // make --title -- task -- -b=1 the first -- is the title, task is the kind, and the second --
    // ends the options, so -b=1 becomes a field. Output follows declaration order, not typing
    // order, so title prints before fields even when fields were typed first.
    const std::vector<MatchCase> cases = {
        {{}, globals},
        {{"--output", "json"}, "output=json quiet=false"},
        {{"--output=json", "--quiet"}, "output=json quiet=true"},
        {{"get"}, globals + " > get"},
        {{"get", "X"}, globals + " > get id=X"},
        {{"get", "--output", "raw", "X"}, "output=raw quiet=false > get id=X"},
        {{"get", "X", "--project", "/p"}, "output=human project=path:/p quiet=false > get id=X"},
        {{"get", "--", "--not-an-option"}, globals + " > get id=--not-an-option"},
        {{"get", "-"}, globals + " > get id=-"},
        {{"make", "task", "--title", "T"}, globals + " > make kind=task title=T"},
        {{"make", "task", "a=1", "--title", "T", "b=2"},
         globals + " > make kind=task title=T fields=a=1,b=2"},
        {{"make", "--title=", "task"}, globals + " > make kind=task title="},
        {{"find"}, globals + " > find limit=50 yes=false"},
        {{"find", "-f", "a=b=c", "--filter", "x=", "-fk=v", "-f=p=q"},
         globals + " > find filter=(a,b=c),(x,),(k,v),(p,q) limit=50 yes=false"},
        {{"find", "-tbug", "-y", "--limit", "0"}, globals + " > find type=bug limit=0 yes=true"},
        {{"find", "-yt", "bug"}, globals + " > find type=bug limit=50 yes=true"},
        {{"find", "--limit", "+7"}, globals + " > find limit=7 yes=false"},
        // The word after an option that takes a value is its value, whatever it begins with.
        {{"--output", "--quiet"}, "output=--quiet quiet=false"},
        {{"make", "task", "--title", "-", "--body", "- a bullet"},
         globals + " > make kind=task title=- body=- a bullet"},
        {{"make", "task", "--body", "---\nx: 1\n---\n", "--title", "--help"},
         globals + " > make kind=task title=--help body=---\nx: 1\n---\n"},
        {{"make", "--title", "--", "task", "--", "-b=1"},
         globals + " > make kind=task title=-- fields=-b=1"},
        {{"find", "-t", "-y", "-f", "-k=-v"},
         globals + " > find type=-y filter=(-k,-v) limit=50 yes=false"},
        {{"find", "-t", "-V"}, globals + " > find type=-V limit=50 yes=false"},
        {{"get", "--project", "-", "--output", "-h", "X"},
         "output=-h project=path:- quiet=false > get id=X"},
        {{"serve"}, globals + " > serve port=7890"},
        {{"serve", "--port", "0"}, globals + " > serve port=0"},
        {{"serve", "--port=65535"}, globals + " > serve port=65535"},
        {{"daemon", "run", "--foreground"}, globals + " > daemon > run foreground=true"},
        {{"daemon", "auth", "login"}, globals + " > daemon > auth > login provider=github"},
        {{"daemon", "--quiet", "auth", "login", "--provider", "gitlab"},
         "output=human quiet=true > daemon > auth > login provider=gitlab"},
    };
    const Command root = test_grammar();
    for (const MatchCase& c : cases) {
        auto result = parse(root, argv_of(c.args));
        // Stops the test at the first refused line, because *result needs a success. The arguments
        // are printed since all rows share this one assertion.
        ASSERT_TRUE(result.ok()) << testing::PrintToString(c.args) << "\n" << result.error().text;
        EXPECT_EQ(describe(root, *result), c.want) << testing::PrintToString(c.args);
    }
}

// message may run over several lines, as with a tip; usage is the text after the Usage label for
// the command being blamed.
struct ErrorCase {
    std::vector<std::string> args;
    std::string message;  // the first line after "error: " up to the usage part
    std::string usage;
};

// Rebuilds the whole text around the two varying parts, so the comparison also covers the blank
// lines and the closing hint.
std::string usage_error(const std::string& message, const std::string& usage) {
    return "error: " + message + "\n\nUsage: " + usage +
           "\n\nFor more information, try '--help'.\n";
}

TEST(Parser, RefusesWithUsageErrors) {
    // Outside help, the usage is that of the command being read when the error arose: --output a
    // get --output b shows get, though the option belongs to the root. --x gets a tip under get,
    // which has a positional, and none at the root. 18446744073709551616 is 2 to the 64th, one
    // more than 64 bits can hold, and 65536 is one above the port range. The bytes EF BF BD are
    // U+FFFD, shown in place of the invalid byte ff.
    const std::vector<ErrorCase> cases = {
        {{"--x"}, "unexpected argument '--x' found", "app [OPTIONS] [COMMAND]"},
        {{"-o", "json"}, "unexpected argument '-o' found", "app [OPTIONS] [COMMAND]"},
        {{"get", "--x=1"},
         "unexpected argument '--x' found\n\n  tip: to pass '--x' as a value, use '-- --x'",
         "app get [OPTIONS] [ID]"},
        {{"--outptu", "json"},
         "unexpected argument '--outptu' found\n\n  tip: a similar argument exists: '--output'",
         "app [OPTIONS] [COMMAND]"},
        {{"get", "a", "b"}, "unexpected argument 'b' found", "app get [OPTIONS] [ID]"},
        {{"nope"}, "unrecognized subcommand 'nope'", "app [OPTIONS] [COMMAND]"},
        {{"gett"},
         "unrecognized subcommand 'gett'\n\n  tip: a similar subcommand exists: 'get'",
         "app [OPTIONS] [COMMAND]"},
        {{"--output"},
         "a value is required for '--output <OUTPUT>' but none was supplied",
         "app [OPTIONS] [COMMAND]"},
        {{"find", "-y", "-t"},
         "a value is required for '--type <TYPE>' but none was supplied",
         "app find [OPTIONS] [QUERY]"},
        {{"--output", "a", "get", "--output", "b"},
         "the argument '--output <OUTPUT>' cannot be used multiple times",
         "app get [OPTIONS] [ID]"},
        {{"--quiet", "--quiet"},
         "the argument '--quiet' cannot be used multiple times",
         "app [OPTIONS] [COMMAND]"},
        {{"--quiet=yes"},
         "unexpected value 'yes' for '--quiet' found; no more were expected",
         "app [OPTIONS] [COMMAND]"},
        {{"make"},
         "the following required arguments were not provided:\n  --title <TITLE>\n  <KIND>",
         "app make [OPTIONS] --title <TITLE> <KIND> [FIELDS]..."},
        {{"make", "--title", "T"},
         "the following required arguments were not provided:\n  <KIND>",
         "app make [OPTIONS] --title <TITLE> <KIND> [FIELDS]..."},
        {{"find", "--limit", "abc"},
         "invalid value 'abc' for '--limit <LIMIT>': invalid digit found in string",
         "app find [OPTIONS] [QUERY]"},
        {{"find", "--limit=-1"},
         "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string",
         "app find [OPTIONS] [QUERY]"},
        {{"find", "--limit", "-1"},
         "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string",
         "app find [OPTIONS] [QUERY]"},
        {{"serve", "--port", "-1"},
         "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535",
         "app serve [OPTIONS]"},
        {{"find", "-f", "-x"},
         "invalid value '-x' for '--filter <FILTER>': no '=' in '-x'",
         "app find [OPTIONS] [QUERY]"},
        {{"find", "--limit", "1.5"},
         "invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string",
         "app find [OPTIONS] [QUERY]"},
        {{"find", "--limit="},
         "invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string",
         "app find [OPTIONS] [QUERY]"},
        {{"find", "--limit", "18446744073709551616"},
         "invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in "
         "target type",
         "app find [OPTIONS] [QUERY]"},
        {{"find", "-f", "ab"},
         "invalid value 'ab' for '--filter <FILTER>': no '=' in 'ab'",
         "app find [OPTIONS] [QUERY]"},
        {{"serve", "--port", "65536"},
         "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535",
         "app serve [OPTIONS]"},
        {{"serve", "--port=-1"},
         "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535",
         "app serve [OPTIONS]"},
        {{"serve", "--port", "http"},
         "invalid value 'http' for '--port <PORT>': invalid digit found in string",
         "app serve [OPTIONS]"},
        {{"daemon", "--quiet"},
         "'app daemon' requires a subcommand but one was not provided\n  [subcommands: run, "
         "auth, help]",
         "app daemon [OPTIONS] <COMMAND>"},
        {{"daemon", "run", "now"}, "unexpected argument 'now' found", "app daemon run [OPTIONS]"},
        {{"get", "-V"},
         "unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use "
         "'-- -V'",
         "app get [OPTIONS] [ID]"},
        {{"daemon", "--version"},
         "unexpected argument '--version' found",
         "app daemon [OPTIONS] <COMMAND>"},
        {{"get", "\xff"},
         "invalid UTF-8 was detected in one or more arguments",
         "app get [OPTIONS] [ID]"},
        {{"\xff"}, "unrecognized subcommand '\xEF\xBF\xBD'", "app [OPTIONS] [COMMAND]"},
        {{"help", "nope"}, "unrecognized subcommand 'nope'", "app [OPTIONS] [COMMAND]"},
        {{"help", "daemon", "nope"},
         "unrecognized subcommand 'nope'",
         "app daemon [OPTIONS] <COMMAND>"},
    };
    const Command root = test_grammar();
    for (const ErrorCase& c : cases) {
        auto result = parse(root, argv_of(c.args));
        // error() is read below, so a line that parses by mistake must stop the test here.
        ASSERT_FALSE(result.ok()) << testing::PrintToString(c.args);
        // The extra parentheses keep the commas between the braces from splitting the macro
        // argument.
        EXPECT_EQ(result.error(),
                  (ParseExit{2, ParseExit::Stream::Stderr, usage_error(c.message, c.usage)}))
            << testing::PrintToString(c.args) << "\n"
            << result.error().text;
    }
}

// The byte ff never occurs in UTF-8, and get refuses it for id; the path() parser accepts it, and
// the value must come through unchanged.
TEST(Parser, PathValuesAcceptAnyBytes) {
    const Command root = test_grammar();
    auto result = parse(root, argv_of({"--project", "/p/\xff"}));
    ASSERT_TRUE(result.ok());
    // The space after ff ends the hex escape, which would otherwise take in every hex digit that
    // follows.
    EXPECT_EQ(describe(root, *result), "output=human project=path:/p/\xff quiet=false");
}

// In the third line -V is read while the root is still the current command, so the answer comes
// before get is reached; the same option after get is refused in the table above.
TEST(Parser, AnswersVersionOnTheRootOnly) {
    const Command root = test_grammar();
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-V"}, {"--version"}, {"--quiet", "-V", "get"}}) {
        auto result = parse(root, argv_of(args));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), (ParseExit{0, ParseExit::Stream::Stdout, "app 1.2.3\n"}));
    }
}

// Checks which page is chosen, in which form, on which stream and with which status. The expected
// pages come from render_help itself, so a change of wording does not break this test.
TEST(Parser, ShowsHelpWhereAsked) {
    const Command root = test_grammar();
    // Built by hand to match what the parser builds: app is both the file name in argv_of() and
    // the root's name. The paths point into root, so root has to outlive them.
    CommandPath top{&root, "app", {}, true, false};
    const CommandPath daemon = top.child(*root.find_subcommand("daemon"));
    const CommandPath run = daemon.child(*root.find_subcommand("daemon")->find_subcommand("run"));
    const CommandPath hook = top.child(*root.find_subcommand("hook"));
    struct HelpCase {
        std::vector<std::string> args;
        ParseExit want;
    };
    const ParseExit::Stream out = ParseExit::Stream::Stdout;
    // -h gives the short form; --help and the word help give the long one. help daemon run and
    // daemon help run must reach the same page, and --bogus after --help is not read. In the last
    // row daemon is the final word, so it still counts as given nothing.
    const std::vector<HelpCase> cases = {
        {{"-h"}, {0, out, render_help(top, false)}},
        {{"--help"}, {0, out, render_help(top, true)}},
        {{"help"}, {0, out, render_help(top, true)}},
        {{"daemon", "-h"}, {0, out, render_help(daemon, false)}},
        {{"help", "daemon"}, {0, out, render_help(daemon, true)}},
        {{"daemon", "help"}, {0, out, render_help(daemon, true)}},
        {{"daemon", "help", "run"}, {0, out, render_help(run, true)}},
        {{"help", "daemon", "run"}, {0, out, render_help(run, true)}},
        {{"daemon", "run", "--help", "--bogus"}, {0, out, render_help(run, true)}},
        {{"daemon", "run", "-h"}, {0, out, render_help(run, false)}},
        {{"hook", "--help"}, {0, out, render_help(hook, true)}},
        {{"hook", "-h"}, {0, out, render_help(hook, false)}},
        // A group given nothing at all shows its help as a usage error.
        {{"daemon"}, {2, ParseExit::Stream::Stderr, render_help(daemon, false)}},
        {{"--quiet", "daemon"}, {2, ParseExit::Stream::Stderr, render_help(daemon, false)}},
    };
    for (const HelpCase& c : cases) {
        auto result = parse(root, argv_of(c.args));
        ASSERT_FALSE(result.ok()) << testing::PrintToString(c.args);
        EXPECT_EQ(result.error(), c.want) << testing::PrintToString(c.args);
    }
    // Guards the two hook rows above: they can tell the forms apart only while the pages differ.
    EXPECT_NE(render_help(hook, true), render_help(hook, false));
}

TEST(Parser, ConversionErrorsUseTheRootUsage) {
    const Command root = test_grammar();
    // The message is about a subcommand, yet the usage line stays the root's, as
    // conversion_error() is given no command path.
    EXPECT_EQ(conversion_error(root, "app", "the subcommand 'x' wasn't recognized"),
              (ParseExit{
                  2, ParseExit::Stream::Stderr,
                  usage_error("the subcommand 'x' wasn't recognized", "app [OPTIONS] [COMMAND]")}));
}

// Directories are dropped and a bare name is kept. The root's name stands in when argv is empty,
// or when the path ends in a slash and leaves no file name.
TEST(Parser, NamesTheProgramAfterItsFile) {
    const Command root = test_grammar();
    EXPECT_EQ(program_name(root, {"/opt/x/tool"}), "tool");
    EXPECT_EQ(program_name(root, {"tool"}), "tool");
    EXPECT_EQ(program_name(root, {}), "app");
    EXPECT_EQ(program_name(root, {"/opt/x/"}), "app");
}

}  // namespace
}  // namespace tarvic::cli::args
