// Commands: the value of the parsed top-level command, and the table of the twelve top-level
// commands in their declaration order.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "cli/routes/artifact.h"
#include "cli/routes/comment.h"
#include "cli/routes/daemon.h"
#include "cli/routes/descriptor.h"
#include "cli/routes/dev.h"
#include "cli/routes/git.h"
#include "cli/routes/mcp.h"
#include "cli/routes/named_records.h"
#include "cli/routes/notify_hook.h"
#include "cli/routes/sessions.h"
#include "cli/routes/template.h"
#include "cli/routes/version.h"

namespace tarvic::cli {

struct Commands {
    using Version = VersionCommand;
    using Artifact = ArtifactCommands;
    using Comment = CommentCommands;
    using Template = TemplateCommands;
    using Action = ActionCommands;
    using Pipeline = PipelineCommands;
    using Mcp = McpCommands;
    using Git = GitCommands;
    using Daemon = DaemonCommands;
    using Sessions = SessionCommands;
    using Dev = DevCommand;
    using NotifyHook = NotifyHookCommand;

    // One alternative per top-level command, in the order of command_table().
    std::variant<Version, Artifact, Comment, Template, Action, Pipeline, Mcp, Git, Daemon, Sessions,
                 Dev, NotifyHook>
        kind;

    // Adds the twelve top-level commands, with everything below them, to the root command.
    static args::Command& augment_subcommands(args::Command& root);
    // Adds the top-level command named `word` alone, with everything below it, or only with its
    // subcommand named `next` when the command can build that one alone; false when no command
    // has the name `word`.
    static bool augment_subcommand(args::Command& root, std::string_view word,
                                   std::optional<std::string_view> next = std::nullopt);
    // The matched top-level subcommand (taken out of the root's matches) as a value.
    static Result<Commands, std::string> from_arg_matches_mut(args::Matches& matches);
};

// The top-level commands in declaration order: the order of help and of Commands::kind.
std::span<const CommandDescriptor* const> command_table();
// The word of each command of command_table(), in its order.
std::span<const std::string_view> command_words();

// The conversion and route of a family whose value has from_arg_matches_mut and whose dispatcher
// takes the value and the route context.
template <class Family, RouteResult (*Dispatch)(Family, const RouteContext&)>
struct FamilyRoute {
    static Result<Commands, std::string> convert(args::Matches& matches) {
        return Commands{TRY(Family::from_arg_matches_mut(matches))};
    }
    static RouteResult run(Commands& command, const RouteContext& context) {
        return Dispatch(std::get<Family>(std::move(command.kind)), context);
    }
};

// The word of the subcommand at `index` of a group, for messages.
std::string subcommand_word(const args::Command& group, std::size_t index);

}  // namespace tarvic::cli
