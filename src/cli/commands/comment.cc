// The `comment` group: list, add, reply, resolve and delete review comments.
#include "cli/commands/comment.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/commands.h"

namespace tarvic::cli {

using args::Arg;
using args::Command;

namespace {

// Defines the grammar of the `comment` group, turns parsed matches into a typed CommentCommands
// value and routes that value to a dispatcher. The subcommand and argument names form a contract
// between the grammar and the conversion, which looks them up by the same strings. The dispatcher
// builds the grammar again to recover the word for the chosen subcommand.
constexpr const char* AUTHOR_HELP = "Author identifier (defaults to \"cli\")";

Command comment_grammar() {
    Command comment("comment");
    CommentCommands::augment_subcommands(comment);
    return comment.about("Manage comments on artifacts");
}

using Route = FamilyRoute<CommentCommands, dispatch_comment_command>;

}  // namespace

// Extends the command passed in and returns that same object. The order of the subcommands matters
// as well as their names, because the dispatcher finds a subcommand's word from the index of its
// kind: `add` stands second here and so answers to index 1.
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

// Takes values out of the matches, so each can be fetched once. The first required value that
// cannot be taken ends the conversion with its error.
Result<CommentCommands, std::string> CommentCommands::from_arg_matches_mut(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    if (name == "list") return CommentCommands{List{m.take_optional<S>("artifact")}};
    if (name == "add") {
        // An omitted artifact_id travels on as an empty optional, while body must be present. The
        // author can be taken as required because the grammar gives it the default "cli".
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
    // Reached when a name has no branch above, for instance after a subcommand is added to the
    // grammar but not here.
    return err(args::Matches::unrecognized_subcommand(name));
}

// Does no work on comments: it answers that the subcommand is not available, naming it in full,
// such as "comment reply" for a Reply value.
RouteResult dispatch_comment_command(CommentCommands command, const RouteContext&) {
    return not_available("comment " + subcommand_word(comment_grammar(), command.kind.index()));
}

const CommandDescriptor COMMENT_COMMAND{comment_grammar, Route::convert, Route::run};

}  // namespace tarvic::cli
