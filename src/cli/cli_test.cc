// Command lines of the whole grammar against the Cli values they yield, and the exact usage
// errors of the value parsers.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvic::cli {
namespace {

// Merges the call operators of several lambdas into one overload set, so that std::visit picks the
// handler by the type the variant holds. An alternative without a handler does not compile, which
// means that a new command has to be added to the describe functions below before these tests
// build.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets the braces of Overload{...} settle the template arguments, since the types of lambdas
// cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// An absent value shows as "~" and an empty one as nothing, so the two stay apart in the expected
// texts. No command line in these tests passes "~" as a value, which would look the same as an
// absent one.
std::string opt(const std::optional<std::string>& value) { return value ? *value : "~"; }
std::string flag(bool value) { return value ? "true" : "false"; }

// The length tells the first item from later ones: at first only the bracket is there, so no comma
// is written. {"a=1", "b=2"} becomes "[a=1,b=2]" and an empty list becomes "[]".
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

// Writes the values of the chosen alternative next to their names, so a value that lands in the
// wrong member or a changed default shows up as a text difference. Members passed through opt may
// be absent; those added directly, such as title, are plain strings that the command line must
// supply or a default must fill.
std::string describe(const ArtifactCommands& c) {
    using A = ArtifactCommands;
    return std::visit(
        Overload{
            [](const A::Create& v) {
                return "create " + v.template_type + " title=" + v.title +
                       " fields=" + list(v.fields) + " body=" + opt(v.body);
            },
            [](const A::Get& v) { return "get " + opt(v.id); },
            [](const A::Update& v) {
                return "update " + opt(v.id) + " fields=" + list(v.fields) +
                       " body=" + opt(v.body) + " force=" + flag(v.force);
            },
            [](const A::Search& v) {
                std::string filters;
                // The pairs are printed in order with nothing trimmed or escaped, so blanks kept
                // by the filter parser can be seen: " x = y " shows as "( x , y )".
                for (const auto& [field, value] : v.filter)
                    filters += "(" + field + "," + value + ")";
                return "search " + opt(v.query) + " type=" + opt(v.type) + " filter=" + filters +
                       " limit=" + std::to_string(v.limit) + " offset=" + std::to_string(v.offset);
            },
            [](const A::Edit& v) {
                return "edit " + opt(v.id) + " old=" + v.old + " new=" + v.new_ +
                       " replace_all=" + flag(v.replace_all);
            },
            [](const A::Commit& v) { return "commit " + opt(v.id) + " message=" + v.message; },
            [](const A::Sync& v) { return "sync " + opt(v.id) + " message=" + opt(v.message); },
            [](const A::Pr& v) {
                // std::get throws when the variant holds something else, so a second kind of pr
                // command would make this fail instead of being described as a create.
                const auto& c = std::get<PrCommands::Create>(v.command.kind);
                return "pr create " + opt(c.id) + " title=" + opt(c.title) +
                       " body=" + opt(c.body) + " base=" + c.base;
            },
            [](const A::StartWorking& v) {
                return "start-working " + v.id + " base=" + opt(v.base) + " path=" + opt(v.path);
            },
            [](const A::StopWorking& v) {
                return "stop-working " + opt(v.id) + " keep_branch=" + flag(v.keep_branch) +
                       " keep_worktree=" + flag(v.keep_worktree);
            },
            [](const A::Log& v) {
                // Whatever is not LogMode::All prints as "branch-only", so a third mode would need
                // its own text here.
                return "log " + opt(v.id) + " branch=" + opt(v.branch) +
                       " mode=" + (v.mode == LogMode::All ? "all" : "branch-only") +
                       " limit=" + std::to_string(v.limit) + " file=" + opt(v.file);
            },
            [](const A::Discard& v) { return "discard " + opt(v.id); },
            [](const A::Status& v) { return "status " + opt(v.id); },
            [](const A::Delete& v) { return "delete " + opt(v.id) + " yes=" + flag(v.yes); },
        },
        c.kind);
}

std::string describe(const CommentCommands& c) {
    using C = CommentCommands;
    // The two spellings of the artifact follow the members: list has artifact, an option on the
    // command line, while add has artifact_id, a positional argument. Both may be absent, whereas
    // a comment id is a plain string in the three commands that take one.
    return std::visit(
        Overload{
            [](const C::List& v) { return "list artifact=" + opt(v.artifact); },
            [](const C::Add& v) {
                return "add " + opt(v.artifact_id) + " body=" + v.body + " author=" + v.author;
            },
            [](const C::Reply& v) {
                return "reply " + v.comment_id + " body=" + v.body + " author=" + v.author;
            },
            [](const C::Resolve& v) { return "resolve " + v.comment_id; },
            [](const C::Delete& v) { return "delete " + v.comment_id; },
        },
        c.kind);
}

std::string describe(const TemplateCommands& c) {
    using T = TemplateCommands;
    // std::visit needs the same return type from every handler. The joined texts are std::string
    // already, so the bare word "list" is wrapped to match them.
    return std::visit(
        Overload{
            [](const T::Get& v) { return "get " + opt(v.name) + " artifact=" + opt(v.artifact); },
            [](const T::List&) { return std::string("list"); },
            [](const T::Create& v) { return "create " + v.name; },
            [](const T::Update& v) { return "update " + v.name; },
            [](const T::Delete& v) { return "delete " + v.name; },
        },
        c.kind);
}

// Serves both the action and the pipeline commands, which have the same six alternatives. The
// structured bindings take members by position, so the two families need not agree on member
// names, only on their number, order and kind.
template <class F>
std::string describe_named(const F& c) {
    return std::visit(Overload{
                          [](const typename F::Get& v) {
                              // A binding must name every member, so a second member in Get stops
                              // the build here until it is described as well.
                              auto& [key] = v;
                              return "get " + key;
                          },
                          [](const typename F::List&) { return std::string("list"); },
                          [](const typename F::Create& v) {
                              // The first member has to be the key and the second the optional
                              // content. Content left out on the command line shows as "~".
                              auto& [key, content] = v;
                              return "create " + key + " content=" + opt(content);
                          },
                          [](const typename F::Update& v) {
                              auto& [key, content] = v;
                              return "update " + key + " content=" + opt(content);
                          },
                          [](const typename F::Delete& v) {
                              auto& [key] = v;
                              return "delete " + key;
                          },
                          [](const typename F::Rename& v) {
                              // Both members are strings, so swapping their declarations would
                              // still compile. It is the expected text "rename a b" that holds the
                              // old name in first place.
                              auto& [from, to] = v;
                              return "rename " + from + " " + to;
                          },
                      },
                      c.kind);
}

// Puts the group's word in front of the text from that group's own describe, so the result reads
// much like the command line it came from. The mcp and notify-hook handlers do not look at their
// value: for these the text proves only which alternative was chosen.
std::string describe(const Commands& c) {
    return std::visit(
        Overload{
            [](const Commands::Version&) { return std::string("version"); },
            [](const ArtifactCommands& v) { return "artifact " + describe(v); },
            [](const CommentCommands& v) { return "comment " + describe(v); },
            [](const TemplateCommands& v) { return "template " + describe(v); },
            [](const ActionCommands& v) { return "action " + describe_named(v); },
            [](const PipelineCommands& v) { return "pipeline " + describe_named(v); },
            [](const McpCommands&) { return std::string("mcp serve"); },
            [](const GitCommands& v) {
                // The git group is read through std::get as if auth were its sole kind; another
                // kind would throw here and need a visit of its own.
                const auto& auth = std::get<GitCommands::Auth>(v.kind).command;
                return std::visit(Overload{
                                      [](const GitAuthCommands::Login& a) {
                                          return "git auth login " + a.provider;
                                      },
                                      [](const GitAuthCommands::Status& a) {
                                          return "git auth status " + a.provider;
                                      },
                                      [](const GitAuthCommands::Logout& a) {
                                          return "git auth logout " + a.provider;
                                      },
                                  },
                                  auth.kind);
            },
            [](const DaemonCommands& v) {
                // Status and restart print no values, while run shows its switch and logs its line
                // count, so the defaults false and 50 are checked even when the command line gives
                // neither.
                return std::visit(
                    Overload{
                        [](const DaemonCommands::Run& d) {
                            return "daemon run foreground=" + flag(d.foreground);
                        },
                        [](const DaemonCommands::Status&) { return std::string("daemon status"); },
                        [](const DaemonCommands::Restart&) {
                            return std::string("daemon restart");
                        },
                        [](const DaemonCommands::Logs& d) {
                            return "daemon logs lines=" + std::to_string(d.lines);
                        },
                    },
                    v.kind);
            },
            [](const SessionCommands& v) {
                // Attach, kill and open-in-terminal take the id as a plain string, since the
                // grammar refuses those commands without one. Only the application is optional.
                return std::visit(
                    Overload{
                        [](const SessionCommands::List&) { return std::string("sessions list"); },
                        [](const SessionCommands::Attach& s) { return "sessions attach " + s.id; },
                        [](const SessionCommands::Kill& s) { return "sessions kill " + s.id; },
                        [](const SessionCommands::OpenInTerminal& s) {
                            return "sessions open-in-terminal " + s.id + " app=" + opt(s.app);
                        },
                    },
                    v.kind);
            },
            [](const DevCommand& v) { return "dev port=" + std::to_string(v.port); },
            [](const NotifyHookCommand&) { return std::string("notify-hook"); },
        },
        c.kind);
}

// The global options stand before the bar and the command after it, as in "json project=~
// non_interactive=false | version". A line without a command word ends in "none", which is a
// successful parse and not an error.
std::string describe(const Cli& cli) {
    std::string out = std::string(cli.output.as_str()) +
                      " project=" + (cli.project ? cli.project->string() : "~") +
                      " non_interactive=" + flag(cli.non_interactive);
    return out + " | " + (cli.subcommand ? describe(*cli.subcommand) : "none");
}

// Callers give only what follows the program name. try_parse takes element 0 as the program path
// and starts its search for a command word at index 1, so without the inserted path the first word
// would be lost. The vector is a copy, so the insertion leaves the caller's table as it was. The
// expected usage lines say just "tarvic": the directory of the path does not reach them.
Result<Cli, args::ParseExit> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/tarvic");
    return Cli::try_parse(args);
}

// args leaves out the program path, which parse adds; want is in the format of describe(const
// Cli&).
struct Case {
    std::vector<std::string> args;
    std::string want;
};

// Global options are accepted before the command word, between a subcommand and its argument, and
// at the end, and they reach the same Cli members each time. Output names and log modes ignore
// case, and the mode also takes an underscore for the hyphen, so "Branch_Only" yields branch-only.
TEST(CliParse, YieldsTheCommandAndGlobalOptions) {
    // The text for untouched global options. Rows that set one of them write out the whole prefix
    // instead.
    const std::string g = "human project=~ non_interactive=false | ";
    // Positional arguments are filled by place and not by look: a lone "status=Done" after update
    // becomes the id and leaves fields empty. A filter is cut at its first '=', so "a=b=c" gives
    // the field a with the value "b=c", and "a=" gives an empty value. Zero is accepted as a
    // limit, and the port accepts both ends of its range, 0 and 65535.
    const std::vector<Case> cases = {
        {{}, g + "none"},
        {{"--output", "json"}, "json project=~ non_interactive=false | none"},
        {{"--non-interactive"}, "human project=~ non_interactive=true | none"},
        {{"--output", "JSON", "version"}, "json project=~ non_interactive=false | version"},
        {{"template", "list", "--project", "/some/dir", "--output", "raw"},
         "raw project=/some/dir non_interactive=false | template list"},
        {{"artifact", "get", "X", "--output", "json"},
         "json project=~ non_interactive=false | artifact get X"},
        {{"artifact", "get", "--output", "json", "X"},
         "json project=~ non_interactive=false | artifact get X"},
        // artifact, project subcommands
        {{"artifact", "update", "status=Done"},
         g + "artifact update status=Done fields=[] body=~ force=false"},
        {{"artifact", "update", "X", "a=1", "b=2", "--force", "--body", "B"},
         g + "artifact update X fields=[a=1,b=2] body=B force=true"},
        {{"artifact", "create", "task", "--title", "Login", "status=Open", "priority=High"},
         g + "artifact create task title=Login fields=[status=Open,priority=High] body=~"},
        {{"artifact", "search"}, g + "artifact search ~ type=~ filter= limit=50 offset=0"},
        {{"artifact", "search", "q", "-t", "bug", "-f", "a=b=c", "--filter", "a=", "-f", " x = y ",
          "--limit", "0", "--offset", "5"},
         g + "artifact search q type=bug filter=(a,b=c)(a,)( x , y ) limit=0 offset=5"},
        {{"artifact", "edit", "--old", "x", "--new", ""},
         g + "artifact edit ~ old=x new= replace_all=false"},
        {{"artifact", "edit", "I", "--old", "x", "--new", "y", "--replace-all"},
         g + "artifact edit I old=x new=y replace_all=true"},
        {{"artifact", "delete"}, g + "artifact delete ~ yes=false"},
        {{"artifact", "delete", "X", "-y"}, g + "artifact delete X yes=true"},
        {{"artifact", "delete", "--yes"}, g + "artifact delete ~ yes=true"},
        // artifact, git workflow subcommands
        {{"artifact", "commit", "-m", "msg"}, g + "artifact commit ~ message=msg"},
        {{"artifact", "commit", "X", "--message", "msg"}, g + "artifact commit X message=msg"},
        {{"artifact", "sync"}, g + "artifact sync ~ message=~"},
        {{"artifact", "sync", "-m", "m"}, g + "artifact sync ~ message=m"},
        {{"artifact", "pr", "create"}, g + "artifact pr create ~ title=~ body=~ base=main"},
        {{"artifact", "pr", "create", "X", "--base", "develop", "--title", "T"},
         g + "artifact pr create X title=T body=~ base=develop"},
        {{"artifact", "start-working", "X"}, g + "artifact start-working X base=~ path=~"},
        {{"artifact", "start-working", "X", "--base", "b", "--path", "p"},
         g + "artifact start-working X base=b path=p"},
        {{"artifact", "stop-working", "--keep-branch", "--keep-worktree"},
         g + "artifact stop-working ~ keep_branch=true keep_worktree=true"},
        {{"artifact", "stop-working", "--keep-worktree"},
         g + "artifact stop-working ~ keep_branch=false keep_worktree=true"},
        {{"artifact", "log"}, g + "artifact log ~ branch=~ mode=all limit=20 file=~"},
        {{"artifact", "log", "--mode", "ALL"},
         g + "artifact log ~ branch=~ mode=all limit=20 file=~"},
        {{"artifact", "log", "--mode", "Branch_Only", "--limit", "0", "--file", "f", "--branch",
          "b"},
         g + "artifact log ~ branch=b mode=branch-only limit=0 file=f"},
        {{"artifact", "log", "--mode", "BRANCH-ONLY"},
         g + "artifact log ~ branch=~ mode=branch-only limit=20 file=~"},
        {{"artifact", "discard", "X"}, g + "artifact discard X"},
        {{"artifact", "status"}, g + "artifact status ~"},
        // comment
        {{"comment", "list"}, g + "comment list artifact=~"},
        {{"comment", "list", "--artifact", "A"}, g + "comment list artifact=A"},
        {{"comment", "add", "--body", "hi"}, g + "comment add ~ body=hi author=cli"},
        {{"comment", "add", "TRV-abc123", "--body", "hi", "--author", "me"},
         g + "comment add TRV-abc123 body=hi author=me"},
        {{"comment", "reply", "c1", "--body", "b"}, g + "comment reply c1 body=b author=cli"},
        {{"comment", "resolve", "c1"}, g + "comment resolve c1"},
        {{"comment", "delete", "c1"}, g + "comment delete c1"},
        // template
        {{"template", "get"}, g + "template get ~ artifact=~"},
        {{"template", "get", "task", "--artifact", "TRV-abc123"},
         g + "template get task artifact=TRV-abc123"},
        {{"template", "create", "t"}, g + "template create t"},
        {{"template", "update", "t"}, g + "template update t"},
        {{"template", "delete", "t"}, g + "template delete t"},
        // action and pipeline
        {{"action", "get", "deploy"}, g + "action get deploy"},
        {{"action", "list"}, g + "action list"},
        {{"action", "create", "deploy", "--non-interactive"},
         "human project=~ non_interactive=true | action create deploy content=~"},
        {{"action", "update", "deploy", "--content", "c"}, g + "action update deploy content=c"},
        {{"action", "delete", "deploy"}, g + "action delete deploy"},
        {{"action", "rename", "a", "b"}, g + "action rename a b"},
        {{"pipeline", "get", "standard"}, g + "pipeline get standard"},
        {{"pipeline", "create", "p", "--content", "c"}, g + "pipeline create p content=c"},
        {{"pipeline", "rename", "a", "b"}, g + "pipeline rename a b"},
        // the families of the top-level grammar
        {{"mcp", "serve"}, g + "mcp serve"},
        {{"git", "auth", "login"}, g + "git auth login github"},
        {{"git", "auth", "status", "--provider", "gitlab"}, g + "git auth status gitlab"},
        {{"git", "auth", "logout"}, g + "git auth logout github"},
        {{"daemon", "run"}, g + "daemon run foreground=false"},
        {{"daemon", "run", "--foreground"}, g + "daemon run foreground=true"},
        {{"daemon", "status"}, g + "daemon status"},
        {{"daemon", "restart"}, g + "daemon restart"},
        {{"daemon", "logs"}, g + "daemon logs lines=50"},
        {{"daemon", "logs", "--lines", "7"}, g + "daemon logs lines=7"},
        {{"sessions", "list"}, g + "sessions list"},
        {{"sessions", "attach", "s1"}, g + "sessions attach s1"},
        {{"sessions", "kill", "s1"}, g + "sessions kill s1"},
        {{"sessions", "open-in-terminal", "abc"}, g + "sessions open-in-terminal abc app=~"},
        {{"sessions", "open-in-terminal", "--app", "iterm", "abc"},
         g + "sessions open-in-terminal abc app=iterm"},
        {{"dev"}, g + "dev port=7890"},
        {{"dev", "--port", "0"}, g + "dev port=0"},
        {{"dev", "--port", "65535"}, g + "dev port=65535"},
        {{"notify-hook"}, g + "notify-hook"},
    };
    // A refused line ends the test at once, because there is no Cli to describe, and the message
    // carries the parser's own text. A wrong description only records a failure, so the remaining
    // rows still run.
    for (const Case& c : cases) {
        auto cli = parse(c.args);
        ASSERT_TRUE(cli.ok()) << testing::PrintToString(c.args) << "\n" << cli.error().text;
        EXPECT_EQ(describe(*cli), c.want) << testing::PrintToString(c.args);
    }
}

// Frames a message the way the parser prints it: the "error: " line, a blank line, the usage, a
// blank line and the pointer to --help. The message may itself hold a newline, as it does for
// missing arguments, where each name stands on an indented line of its own.
std::string usage_error(const std::string& message, const std::string& usage) {
    return "error: " + message + "\n\nUsage: " + usage +
           "\n\nFor more information, try '--help'.\n";
}

// Each row holds the arguments, the message and the usage line of the command that refused them.
// Values are not trimmed, so " json" is refused, and the outer message repeats the value as typed
// while the mode parser quotes it in lower case: 'NONE' first, then 'none'. Numbers fail in two
// ways: "1.5" and "x" are not digits, while 65536 is a number one above the largest port. The
// version option belongs to the root and is an unexpected argument below it.
TEST(CliParse, ValueParsersRefuseWithTheirMessages) {
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
        {{"--output", "xml", "version"},
         "invalid value 'xml' for '--output <OUTPUT>': Invalid output format 'xml'. Expected "
         "'human', 'json', or 'raw'.",
         "tarvic [OPTIONS] [COMMAND]"},
        {{"--output", " json"},
         "invalid value ' json' for '--output <OUTPUT>': Invalid output format ' json'. Expected "
         "'human', 'json', or 'raw'.",
         "tarvic [OPTIONS] [COMMAND]"},
        {{"artifact", "search", "-f", "ab"},
         "invalid value 'ab' for '--filter <FILTER>': Invalid filter 'ab'. Expected format: "
         "field=value",
         "tarvic artifact search [OPTIONS] [QUERY]"},
        {{"artifact", "search", "--filter", "=b"},
         "invalid value '=b' for '--filter <FILTER>': Invalid filter '=b'. Field name must not be "
         "empty.",
         "tarvic artifact search [OPTIONS] [QUERY]"},
        {{"artifact", "log", "--mode", "NONE"},
         "invalid value 'NONE' for '--mode <MODE>': Invalid mode 'none'. Expected `all` or "
         "`branch-only`.",
         "tarvic artifact log [OPTIONS] [ID]"},
        {{"artifact", "log", "--mode", "branch only"},
         "invalid value 'branch only' for '--mode <MODE>': Invalid mode 'branch only'. Expected "
         "`all` or `branch-only`.",
         "tarvic artifact log [OPTIONS] [ID]"},
        {{"artifact", "search", "--offset", "1.5"},
         "invalid value '1.5' for '--offset <OFFSET>': invalid digit found in string",
         "tarvic artifact search [OPTIONS] [QUERY]"},
        {{"dev", "--port", "65536"},
         "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535",
         "tarvic dev [OPTIONS]"},
        {{"daemon", "logs", "--lines", "x"},
         "invalid value 'x' for '--lines <LINES>': invalid digit found in string",
         "tarvic daemon logs [OPTIONS]"},
        {{"sessions", "attach"},
         "the following required arguments were not provided:\n  <ID>",
         "tarvic sessions attach [OPTIONS] <ID>"},
        {{"artifact", "create", "--title", "T"},
         "the following required arguments were not provided:\n  <TEMPLATE_TYPE>",
         "tarvic artifact create [OPTIONS] --title <TITLE> <TEMPLATE_TYPE> [FIELDS]..."},
        {{"comment", "add"},
         "the following required arguments were not provided:\n  --body <BODY>",
         "tarvic comment add [OPTIONS] --body <BODY> [ARTIFACT_ID]"},
        {{"pipeline", "rename", "standard"},
         "the following required arguments were not provided:\n  <NEW_ID>",
         "tarvic pipeline rename [OPTIONS] <OLD_ID> <NEW_ID>"},
        {{"template", "--version"},
         "unexpected argument '--version' found",
         "tarvic template [OPTIONS] <COMMAND>"},
        {{"-o", "json"}, "unexpected argument '-o' found", "tarvic [OPTIONS] [COMMAND]"},
    };
    // Usage errors share the status 2, in contrast to the 0 of a help page, which also comes back
    // through error().
    for (const auto& [args, message, usage] : cases) {
        auto cli = parse(args);
        ASSERT_FALSE(cli.ok()) << testing::PrintToString(args);
        EXPECT_EQ(cli.error().status, 2);
        EXPECT_EQ(cli.error().text, usage_error(message, usage)) << testing::PrintToString(args);
    }
}

// A group word alone is not a command. try_parse finds the group but, for a one-word line, no word
// below it, so it passes no subcommand name on when it builds the grammar, and the refusal comes
// from the parser.
TEST(CliParse, EveryGroupRequiresASubcommand) {
    // The loop variable is a copy because the body appends to it and then changes its last word.
    for (std::vector<std::string> group : std::vector<std::vector<std::string>>{{"artifact"},
                                                                                {"artifact", "pr"},
                                                                                {"comment"},
                                                                                {"template"},
                                                                                {"action"},
                                                                                {"pipeline"},
                                                                                {"mcp"},
                                                                                {"git"},
                                                                                {"git", "auth"},
                                                                                {"daemon"},
                                                                                {"sessions"}}) {
        auto bare = parse(group);
        ASSERT_FALSE(bare.ok());
        EXPECT_EQ(bare.error().status, 2);
        EXPECT_EQ(bare.error().stream, args::ParseExit::Stream::Stderr);
        // Help is also returned as an exit, so ok() is false here too; what separates it from the
        // bare group is the status 0.
        group.push_back("--help");
        auto help = parse(group);
        ASSERT_FALSE(help.ok());
        EXPECT_EQ(help.error().status, 0);
        // The bare group shows the same page as -h, on standard error.
        group.back() = "-h";
        EXPECT_EQ(bare.error().text, parse(group).error().text) << testing::PrintToString(group);
    }
}

TEST(CliParse, ConversionTakesEveryValueOut) {
    // After a successful parse nothing is left behind for a second conversion to find.
    const args::Command root = Cli::command();
    // Calls the parser directly, since try_parse uses up its matches and hands back only the
    // finished Cli. The option before the command word and the one after it show that the root's
    // values survive the conversion of the command.
    auto matches = args::parse(root, {"tarvic", "--output", "raw", "dev", "--port", "1"});
    ASSERT_TRUE(matches.ok());
    auto commands = Commands::from_arg_matches_mut(*matches);
    ASSERT_TRUE(commands.ok());
    EXPECT_EQ(describe(*commands), "dev port=1");
    // The first conversion moved the subcommand out of the matches, so the second sees the same
    // state as a line without a command word. from_matches therefore asks for the subcommand's
    // name before it converts.
    EXPECT_EQ(Commands::from_arg_matches_mut(*matches).error(),
              "a subcommand is required but one was not provided");
    EXPECT_EQ(matches->take_required<commands::OutputFormat>("output").value(),
              commands::OutputFormat::Raw);
    EXPECT_EQ(matches->take_required<commands::OutputFormat>("output").error(),
              "the following required argument was not provided: output");
    // The flag was not given, yet the first take succeeds, because an unset flag is stored as
    // false. Only the second take finds nothing.
    EXPECT_EQ(matches->take_required<bool>("non_interactive").value(), false);
    EXPECT_EQ(matches->take_required<bool>("non_interactive").error(),
              "the following required argument was not provided: non_interactive");
}

// A parse's outcome as text: the Cli it yields, or the exit with its status and text.
std::string outcome_of(const Result<Cli, args::ParseExit>& parsed) {
    // A description starts with the output format's name and a refusal with "exit ", so a success
    // can never compare equal to a failure.
    if (parsed.ok()) return describe(*parsed);
    return "exit " + std::to_string(parsed.error().status) + ": " + parsed.error().text;
}

// The same line parsed with the whole grammar, converted as try_parse converts.
std::string whole_grammar_outcome(const std::vector<std::string>& line) {
    // Builds the grammar from Cli::command(), without the search for command words that try_parse
    // makes, so a mistake in that search cannot affect both sides of the comparison.
    const args::Command root = Cli::command();
    auto matches = args::parse(root, line);
    // Wrapping the exit as a result sends it through outcome_of, so both sides are turned into
    // text by the same code.
    if (!matches.ok()) return outcome_of(err(std::move(matches).error()));
    Cli cli;
    // The check has to come before the conversion, which refuses matches without a subcommand,
    // although a line with options alone is valid.
    if (matches->subcommand_name() != nullptr) {
        auto commands = Commands::from_arg_matches_mut(*matches);
        if (!commands.ok()) {
            // The compared lines start with the plain word "tarvic", so the same name is given
            // here as the program name.
            return outcome_of(err(args::conversion_error(root, "tarvic", commands.error())));
        }
        cli.subcommand = std::move(commands).value();
    }
    // The results are used unchecked because output has the default "human" and the flag the
    // default false, so after a successful parse the first take finds a value.
    cli.output = matches->take_required<commands::OutputFormat>("output").value();
    cli.project = matches->take_optional<std::filesystem::path>("project");
    cli.non_interactive = matches->take_required<bool>("non_interactive").value();
    return describe(cli);
}

// Several lines test how the search steps over option values. In "--project artifact version" the
// option takes the next word, so "artifact" is a path and "version" the command; "--output=json"
// carries its value and skips nothing. Below a command the same rule holds: "artifact --project
// get delete Y" names delete, and in "artifact --output get X" the word found is X, because get is
// the value of the option.
TEST(CliParse, ALineNamingOneCommandParsesAsWithTheWholeGrammar) {
    // try_parse builds the grammar of the command a line names and no other.
    const std::vector<std::vector<std::string>> lines = {
        {"--project", "artifact", "version"},
        {"--output=json", "artifact", "get", "X"},
        {"--output", "json", "--non-interactive", "dev", "--port", "1"},
        {"--non-interactive=yes", "version"},
        {"artifact", "bogus"},
        {"artifact", "get", "--bogus"},
        {"artifact", "--help"},
        {"artifact", "help", "get"},
        {"comment"},
        {"version", "--output", "raw", "extra"},
        {"--output"},
        {"--output", "xml", "version"},
        {"bogus"},
        {"--bogus", "artifact"},
        {"help", "artifact"},
        {"--", "version"},
        {"-h"},
        {"--version"},
        {"--help", "version"},
        {"artifact", "get", "X", "--output", "json"},
        {"artifact", "--output", "json", "get", "X"},
        {"artifact", "--project", "get", "delete", "Y"},
        {"artifact", "--output", "get", "X"},
        {"artifact", "get", "--help"},
        {"artifact", "get", "a", "b"},
        {"artifact", "gett"},
        {"artifact", "create", "get", "--title", "T"},
        {"artifact", "pr", "create", "--title", "T"},
        {"artifact", "pr"},
        {"artifact", "delete", "-y"},
        {"artifact", "-h", "get"},
        {"artifact", "--", "get"},
        {"artifact", "status", "--", "X"},
    };
    // Other lines stop the search or name nothing known, and both sides must still agree on the
    // exact error or help page. "-h" and "--" end the search at once, and "--output" alone skips
    // past the end of the line, so no word is found and the whole grammar is built. The same
    // happens for "bogus", a word that is found but belongs to no command.
    for (std::vector<std::string> line : lines) {
        // The program name must be element 0, as both the search and the parser start after it.
        line.insert(line.begin(), "tarvic");
        EXPECT_EQ(outcome_of(Cli::try_parse(line)), whole_grammar_outcome(line))
            << testing::PrintToString(line);
    }
}

// The list of words and the table of commands are tied together by index alone, so an entry added
// to or moved in one needs the same change in the other.
TEST(CliParse, EveryCommandWordIsItsGrammarsName) {
    // This check is fatal because the loop below uses one index for both lists.
    ASSERT_EQ(command_words().size(), command_table().size());
    for (std::size_t k = 0; k < command_table().size(); ++k) {
        EXPECT_EQ(command_words()[k], command_table()[k]->grammar().name());
    }
}

TEST(CliParse, EveryArtifactSubcommandIsBuiltAloneByItsName) {
    // A subcommand the narrowed grammar did not know would still parse, through the whole grammar.
    const args::Command artifact = ARTIFACT_COMMAND.grammar();
    // Compares the grammar with the variant that holds its results: a subcommand without an
    // alternative, or an alternative without a subcommand, changes one count and not the other.
    ASSERT_EQ(artifact.subcommands().size(), std::variant_size_v<decltype(ArtifactCommands::kind)>);
    for (const args::Command& sub : artifact.subcommands()) {
        // Asks for a grammar by the name that the full grammar reports, so a renamed subcommand
        // which the narrowing does not know gives an empty optional here.
        const std::optional<args::Command> alone = ARTIFACT_COMMAND.narrowed(sub.name());
        ASSERT_TRUE(alone.has_value()) << sub.name();
        // Exactly one subcommand proves that the others were left out, and checking the size first
        // keeps the index 0 below valid.
        ASSERT_EQ(alone->subcommands().size(), 1u);
        EXPECT_EQ(alone->subcommands()[0].name(), sub.name());
        // The group's own description has to survive the narrowing, since a help page may show it.
        EXPECT_EQ(alone->about(), artifact.about());
    }
    // "help" is not among the group's own subcommands, so there is nothing to narrow to and the
    // optional is empty.
    EXPECT_FALSE(ARTIFACT_COMMAND.narrowed("help").has_value());
}

// The matches are put together by hand, with no parser in between, so that a name outside the
// grammar reaches the conversion. The error is a bare string at this level; try_parse is what
// turns such a string into an exit with conversion_error.
TEST(CliParse, UnknownTopLevelNamesAreConversionErrors) {
    args::Matches matches;
    matches.set_subcommand("bogus", args::Matches());
    EXPECT_EQ(Commands::from_arg_matches_mut(matches).error(),
              "the subcommand 'bogus' wasn't recognized");
}

}  // namespace
}  // namespace tarvic::cli
