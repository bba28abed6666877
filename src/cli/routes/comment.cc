// The `comment` group: list, add, reply, resolve and delete review comments.
#include "cli/routes/comment.h"

#include <filesystem>
#include <system_error>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/routes/commands.h"
#include "cli/routes/handler_output.h"
#include "commands/comment.h"
#include "commands/context.h"
#include "core/types/overloaded.h"
#include "git/workflow/context.h"

namespace tarvic::cli {

using args::Arg;
using args::Command;

namespace {

constexpr const char* AUTHOR_HELP = "Author identifier (defaults to \"cli\")";

// The subcommands are added by the same public function that other callers can use on a command of
// their own; only the word and the about text are set here.
Command comment_grammar() {
    Command comment("comment");
    CommentCommands::augment_subcommands(comment);
    return comment.about("Manage comments on artifacts");
}

using CommentRoute = FamilyRoute<CommentCommands, dispatch_comment_command>;

}  // namespace

// The names given here are the keys from_arg_matches_mut reads back, so a renamed argument or
// subcommand has to change in both. An argument marked required, or one with a default value, is
// read there with take_required; the two optional ones, `artifact` and the `artifact_id` of add,
// are read with take_optional.
Command& CommentCommands::augment_subcommands(Command& comment) {
    return comment
        .subcommand(Command("list")
                        .about("List comments, optionally filtered by artifact")
                        .arg(Arg::option("artifact").help("Filter by artifact ID")))
        .subcommand(Command("add")
                        .about("Add a comment to an artifact. `artifact_id` is optional when run "
                               "from inside an `artifact/<id>` branch or `.worktrees/<id>/` "
                               "directory")
                        .arg(Arg::positional("artifact_id")
                                 .help("The artifact ID to comment on (e.g., TRV-abc123). "
                                       "Inferred from branch / worktree path when omitted"))
                        .arg(Arg::option("body").required().help("Comment text"))
                        .arg(Arg::option("author").default_value("cli").help(AUTHOR_HELP)))
        .subcommand(
            Command("reply")
                .about("Reply to an existing comment thread")
                .arg(Arg::positional("comment_id").required().help("The comment ID to reply to"))
                .arg(Arg::option("body").required().help("Reply text"))
                .arg(Arg::option("author").default_value("cli").help(AUTHOR_HELP)))
        .subcommand(
            Command("resolve")
                .about("Mark a comment as resolved")
                .arg(Arg::positional("comment_id").required().help("The comment ID to resolve")))
        .subcommand(
            Command("delete")
                .about("Delete a comment and all its replies")
                .arg(Arg::positional("comment_id").required().help("The comment ID to delete")));
}

// Takes the matched subcommand out of the matches and builds the alternative of that name. A value
// that cannot be taken ends the conversion with its message, so no partly filled command is
// returned.
Result<CommentCommands, std::string> CommentCommands::from_arg_matches_mut(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    if (name == "list") return CommentCommands{List{m.take_optional<S>("artifact")}};
    if (name == "add") {
        // The initialisers follow the field order of Add. Body and author are both strings, so
        // swapping them would compile and store each in the other's place.
        Add add{m.take_optional<S>("artifact_id"), TRY(m.take_required<S>("body")),
                TRY(m.take_required<S>("author"))};
        return CommentCommands{std::move(add)};
    }
    if (name == "reply") {
        Reply reply{TRY(m.take_required<S>("comment_id")), TRY(m.take_required<S>("body")),
                    TRY(m.take_required<S>("author"))};
        return CommentCommands{std::move(reply)};
    }
    if (name == "resolve") return CommentCommands{Resolve{TRY(m.take_required<S>("comment_id"))}};
    if (name == "delete") return CommentCommands{Delete{TRY(m.take_required<S>("comment_id"))}};
    // Reached when the grammar offers a subcommand that has no branch above.
    return err(args::Matches::unrecognized_subcommand(name));
}

namespace {

// The artifact a new comment goes to: the one given, else the one of the `artifact/<id>` branch or
// the `.worktrees/<id>/` folder of the project's code root the command runs in.
Result<std::string, commands::CliError> resolve_add_artifact_id(
    const std::optional<std::string>& given, const RouteContext& context) {
    // The directory is read and the project discovered before the given id is looked at, so a
    // failure in either one fails `comment add` even when the id was typed out.
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return err(commands::CliError::io(ec.message()));
    const commands::ProjectPaths paths = TRY(commands::discover(context.project, context.database));
    // The resolver has an error type of its own; TRY_MAP turns it into a CliError on the way out,
    // so the caller sees a single error type.
    return TRY_MAP(git::context::resolve_artifact_id(given, cwd, paths.code_root),
                   commands::from_context_error);
}

}  // namespace

// Opens the comment store first, then runs the handler of the alternative held. A project whose
// store cannot be loaded therefore fails before any artifact id is resolved. The command is taken
// by value, and the lambdas work on this function's own copy.
RouteResult dispatch_comment_command(CommentCommands command, const RouteContext& context) {
    namespace handlers = commands::comment;
    db::DbCommentProvider store =
        TRY(commands::load_comment_provider(context.project, context.database));
    const commands::OutputFormat format = context.output;
    // Comments and replies made through this command line are both recorded with the User origin,
    // whatever the author text says.
    const auto origin = CommentOrigin::User;
    // std::visit needs the same return type from each lambda, so a new alternative needs a lambda
    // here that also gives a RouteResult.
    return std::visit(
        Overloaded{
            [&](CommentCommands::List& list) {
                // The view points into the string held by `command`, which outlives the call.
                // Without --artifact it is nullopt, meaning no filter, which is different from an
                // empty id.
                return print_handler_text(
                    handlers::handle_list(store, as_view(list.artifact), format));
            },
            [&](CommentCommands::Add& add) -> RouteResult {
                // TRY returns an error from inside this lambda, a different type from the printed
                // result, which is why the lambda names RouteResult as its return type. An id that
                // cannot be resolved stops here, before handle_add is called.
                const std::string artifact_id =
                    TRY(resolve_add_artifact_id(add.artifact_id, context));
                return print_handler_text(
                    handlers::handle_add(store, artifact_id, add.body, add.author, origin, format));
            },
            [&](CommentCommands::Reply& reply) {
                return print_handler_text(handlers::handle_reply(
                    store, reply.comment_id, reply.body, reply.author, origin, format));
            },
            [&](CommentCommands::Resolve& resolve) {
                return print_handler_text(
                    handlers::handle_resolve(store, resolve.comment_id, format));
            },
            [&](CommentCommands::Delete& del) {
                return print_handler_text(handlers::handle_delete(store, del.comment_id, format));
            },
        },
        command.kind);
}

// The fourth field, narrowed, is left null, so the whole comment grammar is built even when the
// subcommand is already known.
const CommandDescriptor COMMENT_COMMAND{comment_grammar, CommentRoute::convert, CommentRoute::run};

}  // namespace tarvic::cli
