// The `artifact` group: the project subcommands (create, get, update, search, edit, delete), the
// order of all fourteen subcommands, the conversion of their matches and the dispatch.
#include "cli/routes/artifact.h"

#include <filesystem>
#include <type_traits>

#include "base/unicode.h"
#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/confirm.h"
#include "cli/editor.h"
#include "cli/routes/artifact_git_branch.h"
#include "cli/routes/commands.h"
#include "cli/routes/handler_output.h"
#include "commands/artifact.h"
#include "commands/context.h"
#include "core/query.h"
#include "fs/provider.h"
#include "git/workflow/context.h"

namespace tarvic::cli {

using args::Arg;
using args::Command;

// Declares the `artifact` command tree, turns the matched words into an ArtifactCommands value and
// runs it. SUBCOMMANDS drives the grammar, whole or for a single word; from_arg_matches_mut then
// takes the matches apart by the argument names set in that grammar and leaves the git workflow
// names to artifact_git_from_matches. dispatch_artifact_command loads the project's store, joins
// it with the route in a Context and picks at compile time, from the overloads that exist, what
// runs the value. SUBCOMMANDS and the variant in ArtifactCommands must keep the same order, since
// the dispatch finds a name by variant index.
Result<LogMode, std::string> parse_log_mode(std::string_view text) {
    // The error below quotes this lowered text, so "Branch" is reported as 'branch'.
    const std::string lower = unicode::to_lower(text);
    if (lower == "all") return LogMode::All;
    if (lower == "branch-only" || lower == "branch_only") return LogMode::BranchOnly;
    return err("Invalid mode '" + lower + "'. Expected `all` or `branch-only`.");
}

Result<std::pair<std::string, std::string>, std::string> parse_filter(std::string_view text) {
    const std::size_t eq = text.find('=');
    // This test has to come before the split: with npos, eq + 1 wraps to 0 and "status" would
    // become both the field and the value.
    if (eq == std::string_view::npos) {
        return err("Invalid filter '" + std::string(text) + "'. Expected format: field=value");
    }
    if (eq == 0) {
        return err("Invalid filter '" + std::string(text) + "'. Field name must not be empty.");
    }
    // Later equals signs stay in the value: "title=a=b" gives ("title", "a=b"). "status=" gives
    // ("status", ""), so an empty value is accepted where an empty field name is not.
    return std::pair(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
}

// Not marked required, so the conversions take "id" as an optional. That string is the key they
// use; renaming it here means renaming it in each of them.
Arg artifact_id_arg() {
    return Arg::positional("id").help(
        "The artifact ID (e.g., TRV-abc123). Inferred from branch / worktree path when omitted");
}

namespace {

Command create_command() {
    return Command("create")
        .about("Create a new artifact from a template")
        .arg(Arg::positional("template_type")
                 .required()
                 .help("The template type (e.g., \"task\", \"feature\", \"bug\")"))
        .arg(Arg::option("title").required().help("Title for the new artifact"))
        .arg(Arg::positional("fields").takes_rest().help(
            "Field values in key=value format (e.g., status=Todo priority=High)"))
        .arg(Arg::option("body").help("Initial markdown body content"));
}

Command get_command() {
    return Command("get")
        .about(
            "Get an artifact by ID. `id` is optional when run from inside an `artifact/<id>` "
            "branch or `.worktrees/<id>/` directory")
        .arg(artifact_id_arg());
}

Command update_command() {
    return Command("update")
        .about(
            "Update an artifact's fields and/or body content. `id` is optional when run from "
            "inside an `artifact/<id>` branch or `.worktrees/<id>/` directory")
        .arg(artifact_id_arg())
        .arg(Arg::positional("fields").takes_rest().help(
            "Fields to update in key=value format (e.g., status=Done priority=High). If omitted, "
            "opens $EDITOR to edit the body"))
        .arg(Arg::option("body").help("Replace the artifact's markdown body with this content"))
        .arg(Arg::flag("force").help(
            "Skip template validation and write even if values are invalid"));
}

// The parsers fix the types that from_arg_matches_mut must ask for: `filter` yields pairs of
// strings and the two numbers are taken as std::size_t. The defaults 50 and 0 repeat those of
// ArtifactCommands::Search and should change with them.
Command search_command() {
    return Command("search")
        .about("Search for artifacts by text, type, or field filters")
        .arg(Arg::positional("query").help("Text to search for in titles, content, and IDs"))
        .arg(Arg::option("type").short_name('t').help(
            "Filter by artifact type (e.g., \"task\", \"feature\")"))
        .arg(Arg::option("filter")
                 .short_name('f')
                 .repeatable()
                 .parser(args::from_fn(parse_filter))
                 .help("Filter by field value (repeatable, format: field=value)"))
        .arg(Arg::option("limit")
                 .default_value("50")
                 .parser(args::unsigned_integer())
                 .help("Maximum number of results (default: 50)"))
        .arg(Arg::option("offset")
                 .default_value("0")
                 .parser(args::unsigned_integer())
                 .help("Number of results to skip (default: 0)"));
}

Command edit_command() {
    return Command("edit")
        .about(
            "Edit an artifact's body with targeted string replacement. `id` is optional when run "
            "from inside an `artifact/<id>` branch or `.worktrees/<id>/` directory")
        .arg(artifact_id_arg())
        .arg(Arg::option("old").required().help("The exact text to find in the body"))
        .arg(
            Arg::option("new").required().help("The replacement text (use empty string to delete)"))
        .arg(Arg::flag("replace_all")
                 .help("Replace all occurrences instead of requiring a unique match"));
}

Command delete_command() {
    return Command("delete")
        .about(
            "Delete an artifact. Removes the markdown file and any of its comments. Refuses when "
            "the artifact has an active worktree or branch \u2014 run `tarvic artifact "
            "stop-working <id>` first. `id` is optional via the inference chain (but inference "
            "inside the artifact's worktree will trip the active-worktree guard)")
        .arg(artifact_id_arg())
        .arg(Arg::flag("yes").short_name('y').help(
            "Skip the interactive `(y/N)` confirmation prompt"));
}

// The subcommands in their order, each word with its grammar.
struct Subcommand {
    std::string_view word;
    // A function rather than a built Command, which lets the table be constexpr and lets
    // artifact_grammar_for build one grammar without the other thirteen.
    Command (*grammar)();
};

// Must follow the alternatives of ArtifactCommands::kind one for one. `log` is entry 10 here and
// Log is alternative 10 there; an entry moved on one side alone would make the dispatch name the
// wrong command in its "not available yet" message.
constexpr Subcommand SUBCOMMANDS[] = {
    {"create", create_command},
    {"get", get_command},
    {"update", update_command},
    {"search", search_command},
    {"edit", edit_command},
    {"commit", artifact_commit_command},
    {"sync", artifact_sync_command},
    {"pr", artifact_pr_command},
    {"start-working", artifact_start_working_command},
    {"stop-working", artifact_stop_working_command},
    {"log", artifact_log_command},
    {"discard", artifact_discard_command},
    {"status", artifact_status_command},
    {"delete", delete_command},
};

// The bare group, shared by the full grammar and the one-word grammar so that both carry the same
// name and description.
Command artifact_group() { return Command("artifact").about("Work with artifacts"); }

Command artifact_grammar() {
    Command artifact = artifact_group();
    ArtifactCommands::augment_subcommands(artifact);
    return artifact;
}

// Builds `artifact` with just the subcommand asked for. An unknown word gives nullopt, as does a
// table word that differs from its command's own name.
std::optional<Command> artifact_grammar_for(std::string_view word) {
    for (const Subcommand& sub : SUBCOMMANDS) {
        if (sub.word != word) continue;
        Command alone = sub.grammar();
        // The word in the table and the name in the grammar function are written separately; this
        // keeps a mismatch between them from yielding a group that lacks the requested word.
        if (alone.name() != word) return std::nullopt;
        Command artifact = artifact_group();
        artifact.subcommand(std::move(alone));
        return artifact;
    }
    return std::nullopt;
}

using Route = FamilyRoute<ArtifactCommands, dispatch_artifact_command>;

}  // namespace

Command& ArtifactCommands::augment_subcommands(Command& artifact) {
    for (const Subcommand& sub : SUBCOMMANDS) artifact.subcommand(sub.grammar());
    return artifact;
}

// Compares the matched name with the subcommands defined above and moves the values out of its
// matches, so `matches` is used up afterwards. Arguments that are required, have a default or are
// flags go through take_required, whose error ends the conversion; the others may be absent.
Result<ArtifactCommands, std::string> ArtifactCommands::from_arg_matches_mut(
    args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    if (name == "create") {
        Create create{TRY(m.take_required<S>("template_type")), TRY(m.take_required<S>("title")),
                      m.take_many<S>("fields"), m.take_optional<S>("body")};
        return ArtifactCommands{std::move(create)};
    }
    if (name == "get") return ArtifactCommands{Get{m.take_optional<S>("id")}};
    if (name == "update") {
        Update update{m.take_optional<S>("id"), m.take_many<S>("fields"),
                      m.take_optional<S>("body"), TRY(m.take_required<bool>("force"))};
        return ArtifactCommands{std::move(update)};
    }
    if (name == "search") {
        // Braced initializers follow the declaration order of Search: query, type, filter, limit,
        // offset. Query and type share a type, as do limit and offset, so a swap would go
        // unnoticed by the compiler.
        Search search{m.take_optional<S>("query"), m.take_optional<S>("type"),
                      m.take_many<std::pair<S, S>>("filter"),
                      TRY(m.take_required<std::size_t>("limit")),
                      TRY(m.take_required<std::size_t>("offset"))};
        return ArtifactCommands{std::move(search)};
    }
    if (name == "edit") {
        Edit edit{m.take_optional<S>("id"), TRY(m.take_required<S>("old")),
                  TRY(m.take_required<S>("new")), TRY(m.take_required<bool>("replace_all"))};
        return ArtifactCommands{std::move(edit)};
    }
    if (name == "delete") {
        return ArtifactCommands{
            Delete{m.take_optional<S>("id"), TRY(m.take_required<bool>("yes"))}};
    }
    // Names not handled above go to the git workflow conversion, which also produces the error for
    // an unknown one.
    return artifact_git_from_matches(name, m);
}

namespace {

using A = ArtifactCommands;
namespace handlers = commands::artifact;

// Borrows everything it holds: the route, the store and its code root have to outlive it, as they
// do within dispatch_artifact_command.
struct Context {
    const RouteContext& route;
    const ProjectProvider& store;
    // The code root the store was loaded for.
    const std::filesystem::path& code_root;
    bool interactive() const { return !route.non_interactive; }
    // Whether the editor may be opened: only on a terminal, and when prompts are on.
    bool editing() const { return interactive() && prompt::has_terminal(); }
};

// The id of a subcommand that names an artifact: given, or inferred from the working directory
// inside the project's code root.
struct Target {
    std::string id;
    std::filesystem::path code_root;
};

// Reads the working directory even when an id is given, because resolve_artifact_id takes both. A
// directory that cannot be read becomes an io error, a failed resolution a parse error.
Result<Target, commands::CliError> resolve_target(const std::optional<std::string>& id,
                                                  const Context& ctx) {
    std::error_code error;
    // The overload with an error_code reports failure, for instance a working directory that was
    // deleted, without throwing.
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return err(commands::CliError::io(error.message()));
    auto resolved = git::context::resolve_artifact_id(id, cwd, ctx.code_root);
    if (!resolved.ok()) return err(commands::CliError::parse(resolved.error().message()));
    return Target{std::move(resolved).value(), ctx.code_root};
}

// The `run` overloads share one shape so that the dispatch can find them by argument type; adding
// one for another subcommand is enough to route it. The editor is passed along in any case, and
// ctx.editing() tells the handler whether it may be opened.
commands::HandlerResult run(A::Create& c, const Context& ctx) {
    return handlers::handle_create(c.template_type, c.title, c.fields, c.body, ctx.editing(),
                                   ctx.route.output, ctx.store, prompt::terminal_editor());
}

commands::HandlerResult run(A::Get& c, const Context& ctx) {
    const Target target = TRY(resolve_target(c.id, ctx));
    return handlers::handle_get(target.id, ctx.route.output, ctx.store);
}

commands::HandlerResult run(A::Update& c, const Context& ctx) {
    const Target target = TRY(resolve_target(c.id, ctx));
    return handlers::handle_update(target.id, c.fields, c.body, c.force, ctx.editing(),
                                   ctx.route.output, ctx.store, prompt::terminal_editor());
}

commands::HandlerResult run(A::Search& c, const Context& ctx) {
    // The order here is type, query, filter, offset, limit, whereas Search declares query before
    // type and limit before offset. The filter is moved out, so `c` must not be read for it again.
    ArtifactQuery query{c.type, c.query, std::move(c.filter), c.offset, c.limit};
    return handlers::handle_search(query, ctx.route.output, ctx.store);
}

commands::HandlerResult run(A::Edit& c, const Context& ctx) {
    const Target target = TRY(resolve_target(c.id, ctx));
    return handlers::handle_body_edit(target.id, c.old, c.new_, c.replace_all, ctx.route.output,
                                      ctx.store);
}

// Kept apart from the `run` overloads because it can end in a Refusal, which a HandlerResult with
// its CliError cannot carry. It also needs the comment provider, since an artifact's comments go
// with it.
RouteResult run_delete(A::Delete& c, const Context& ctx) {
    const Target target = TRY(resolve_target(c.id, ctx));
    db::DbCommentProvider comments =
        TRY(commands::load_comment_provider(ctx.route.project, ctx.route.database));
    bool no_terminal = false;
    // Passes the answer on unchanged and notes on the side whether a terminal was lacking. If the
    // handler never asks, the flag stays false.
    const auto confirm = [&no_terminal](std::string_view question) {
        const commands::Answer answer = prompt::confirm(question);
        no_terminal = answer == commands::Answer::NoTerminal;
        return answer;
    };
    commands::HandlerResult text =
        handlers::handle_delete(target.id, c.yes, ctx.interactive(), ctx.route.output, ctx.store,
                                comments, target.code_root, confirm);
    // Tested before the handler's result is looked at, so that the user sees why the question
    // could not be asked instead of whatever the handler made of that answer.
    if (no_terminal) return err(RouteError(Refusal{std::string(prompt::NO_TERMINAL_MESSAGE)}));
    return print_handler_text(std::move(text));
}

}  // namespace

// Loads the store before looking at the subcommand, so a project that fails to load is reported
// first, even for a command that is not available yet.
RouteResult dispatch_artifact_command(ArtifactCommands command, const RouteContext& context) {
    const auto store = TRY(commands::load_provider(context.project, context.database));
    const Context ctx{context, store, store.code_root()};
    return std::visit(
        [&](auto& sub) -> RouteResult {
            using Sub = std::decay_t<decltype(sub)>;
            // Delete has neither a `run` nor a `run_artifact_git` overload; without this branch it
            // would compile and fall through to "not available yet".
            if constexpr (std::is_same_v<Sub, A::Delete>) {
                return run_delete(sub, ctx);
            } else if constexpr (requires { run(sub, ctx); }) {
                return print_handler_text(run(sub, ctx));
            } else if constexpr (requires { run_artifact_git(sub, context); }) {
                return run_artifact_git(sub, context);
            } else {
                // Reached by Commit, Log, Discard and Status. The variant index selects the name
                // in the full grammar: Discard is alternative 11, which gives "artifact discard is
                // not available yet".
                const Command artifact = artifact_grammar();
                std::string words =
                    "artifact " + artifact.subcommands()[command.kind.index()].name();
                return not_available(std::move(words));
            }
        },
        command.kind);
}

// Unlike ACTION_COMMAND this fills a fourth member, the function that builds the grammar for one
// subcommand word.
const CommandDescriptor ARTIFACT_COMMAND{artifact_grammar, Route::convert, Route::run,
                                         artifact_grammar_for};

}  // namespace tarvic::cli
