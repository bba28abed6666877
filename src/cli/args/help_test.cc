// Exact help pages and usage lines of a small grammar.
#include "cli/args/help.h"

#include <gtest/gtest.h>

namespace tarvic::cli::args {
namespace {

// The arguments are mixed on purpose: make declares an option between two positionals, hook has a
// separate long text, and the two root arguments are global, so they must show up on the pages of
// subcommands too.
Command grammar() {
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
                        .arg(Arg::flag("force").short_name('f').help("Skip the checks")))
        .subcommand(Command("hook")
                        .about("Internal hook")
                        .long_about("Internal hook.\n\nReads one object from stdin."))
        .arg(Arg::option("output").global().default_value("human").help("Output format"))
        .arg(Arg::flag("non_interactive").global().help("Disable prompts"));
    return root;
}

class Help : public testing::Test {
  protected:
    // top keeps the address of root, so root must stay in place as long as the path is used.
    Command root = grammar();
    CommandPath top{&root, "app", {}, true, false};
};

// The page lists rows that grammar() does not declare: the help command, -h and -V. Each table
// pads names to its longest entry, so get is followed by three spaces, one to reach the width of
// make and two of gap.
TEST_F(Help, RootPage) {
    EXPECT_EQ(render_help(top, false),
              "A test program\n"
              "\n"
              "Usage: app [OPTIONS] [COMMAND]\n"
              "\n"
              "Commands:\n"
              "  get   Get a thing\n"
              "  make  Make a thing\n"
              "  hook  Internal hook\n"
              "  help  Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "      --output <OUTPUT>  Output format [default: human]\n"
              "      --non-interactive  Disable prompts\n"
              "  -h, --help             Print help\n"
              "  -V, --version          Print version\n");
}

// make has no long_about, and its page keeps the compact rows although the long form is asked for.
// The usage line puts the required --title before the positionals, though kind is declared first,
// and there is no -V row below the root.
TEST_F(Help, LeafPageListsInheritedOptionsAfterItsOwn) {
    EXPECT_EQ(render_help(top.child(*root.find_subcommand("make")), true),
              "Make a thing\n"
              "\n"
              "Usage: app make [OPTIONS] --title <TITLE> <KIND> [FIELDS]...\n"
              "\n"
              "Arguments:\n"
              "  <KIND>       Kind of thing\n"
              "  [FIELDS]...  Extra fields\n"
              "\n"
              "Options:\n"
              "      --title <TITLE>    Its title\n"
              "  -f, --force            Skip the checks\n"
              "      --output <OUTPUT>  Output format [default: human]\n"
              "      --non-interactive  Disable prompts\n"
              "  -h, --help             Print help\n");
}

// With a long_about the two forms differ: the long page opens with that text, puts each help text
// on its own line and sets the default apart as a paragraph, and the -h row of each page points to
// the other form.
TEST_F(Help, LongPageOfACommandWithLongHelp) {
    const CommandPath hook = top.child(*root.find_subcommand("hook"));
    EXPECT_EQ(render_help(hook, true),
              "Internal hook.\n"
              "\n"
              "Reads one object from stdin.\n"
              "\n"
              "Usage: app hook [OPTIONS]\n"
              "\n"
              "Options:\n"
              "      --output <OUTPUT>\n"
              "          Output format\n"
              "\n"
              "          [default: human]\n"
              "\n"
              "      --non-interactive\n"
              "          Disable prompts\n"
              "\n"
              "  -h, --help\n"
              "          Print help (see a summary with '-h')\n");
    EXPECT_EQ(render_help(hook, false),
              "Internal hook\n"
              "\n"
              "Usage: app hook [OPTIONS]\n"
              "\n"
              "Options:\n"
              "      --output <OUTPUT>  Output format [default: human]\n"
              "      --non-interactive  Disable prompts\n"
              "  -h, --help             Print help (see more with '--help')\n");
}

// The built-in help command has no Options section; even the root's global options are left out.
TEST_F(Help, HelpSubcommandPage) {
    EXPECT_EQ(render_help(top.child(help_subcommand()), true),
              "Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Usage: app help [COMMAND]...\n"
              "\n"
              "Arguments:\n"
              "  [COMMAND]...  Print help for the subcommand(s)\n");
}

TEST(HelpText, ShowsTextsVerbatimWithoutWrapping) {
    Command root("app");
    // The row text comes to 241 characters, far wider than a usual terminal, so any wrapping would
    // make the search below fail.
    const std::string about(120, 'a');
    root.subcommand(Command("x").about(about + " " + about).long_about("Line one\nline two"));
    CommandPath top{&root, "app", {}, true, false};
    const std::string help = render_help(top, false);
    // x is padded by three to the width of help, the longest name, and two more spaces form the
    // gap, which makes five.
    EXPECT_NE(help.find("\n  x     " + about + " " + about + "\n"), std::string::npos) << help;
    const std::string long_help = render_help(top.child(root.subcommands().front()), true);
    // Two lines of eight characters and two newlines make 18; the newline inside the long text
    // must survive.
    EXPECT_EQ(long_help.substr(0, 18), "Line one\nline two\n");
}

}  // namespace
}  // namespace tarvic::cli::args
