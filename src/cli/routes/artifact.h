// The `artifact` command family: its parsed value, grammar and dispatch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic::cli {

enum class LogMode { All, BranchOnly };

// Value parser of `artifact log --mode`: "all", "branch-only" or "branch_only" in any case.
Result<LogMode, std::string> parse_log_mode(std::string_view text);

// Value parser of `artifact search --filter`: "field=value" split at the first "=".
Result<std::pair<std::string, std::string>, std::string> parse_filter(std::string_view text);

struct PrCommands {
    struct Create {
        std::optional<std::string> id;
        std::optional<std::string> title;
        std::optional<std::string> body;
        std::string base;
    };
    std::variant<Create> kind;
};

struct ArtifactCommands {
    struct Create {
        std::string template_type;
        std::string title;
        std::vector<std::string> fields;
        std::optional<std::string> body;
    };
    struct Get {
        std::optional<std::string> id;
    };
    struct Update {
        std::optional<std::string> id;
        std::vector<std::string> fields;
        std::optional<std::string> body;
        bool force = false;
    };
    struct Search {
        std::optional<std::string> query;
        std::optional<std::string> type;
        std::vector<std::pair<std::string, std::string>> filter;
        std::size_t limit = 50;
        std::size_t offset = 0;
    };
    struct Edit {
        std::optional<std::string> id;
        std::string old;
        std::string new_;  // the replacement text, possibly empty
        bool replace_all = false;
    };
    struct Commit {
        std::optional<std::string> id;
        std::string message;
    };
    struct Sync {
        std::optional<std::string> id;
        std::optional<std::string> message;
    };
    struct Pr {
        PrCommands command;
    };
    struct StartWorking {
        std::string id;
        std::optional<std::string> base;
        std::optional<std::string> path;
    };
    struct StopWorking {
        std::optional<std::string> id;
        bool keep_branch = false;
        bool keep_worktree = false;
    };
    struct Log {
        std::optional<std::string> id;
        std::optional<std::string> branch;
        LogMode mode = LogMode::All;
        std::size_t limit = 20;
        std::optional<std::string> file;
    };
    struct Discard {
        std::optional<std::string> id;
    };
    struct Status {
        std::optional<std::string> id;
    };
    struct Delete {
        std::optional<std::string> id;
        bool yes = false;
    };

    // In declaration order, which is also the order of the subcommands in help.
    std::variant<Create, Get, Update, Search, Edit, Commit, Sync, Pr, StartWorking, StopWorking,
                 Log, Discard, Status, Delete>
        kind;

    // Adds the fourteen subcommands to the `artifact` command.
    static args::Command& augment_subcommands(args::Command& artifact);
    // The matched subcommand of `artifact` as a value.
    static Result<ArtifactCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

// The git workflow subcommands, placed by ArtifactCommands::augment_subcommands.
args::Command artifact_commit_command();
args::Command artifact_sync_command();
args::Command artifact_pr_command();
args::Command artifact_start_working_command();
args::Command artifact_stop_working_command();
args::Command artifact_log_command();
args::Command artifact_discard_command();
args::Command artifact_status_command();
// The matches of one git workflow subcommand as a value; an unknown name is refused.
Result<ArtifactCommands, std::string> artifact_git_from_matches(const std::string& name,
                                                                args::Matches& matches);

// The routes of the git workflow subcommands whose handlers are built; the dispatch calls the
// overload a subcommand has, and answers "not available yet" for the others.
RouteResult run_artifact_git(ArtifactCommands::Sync& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::StartWorking& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::StopWorking& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Pr& command, const RouteContext& context);

// The optional, positional artifact id that most subcommands take first.
args::Arg artifact_id_arg();

RouteResult dispatch_artifact_command(ArtifactCommands command, const RouteContext& context);

extern const CommandDescriptor ARTIFACT_COMMAND;

}  // namespace tarvic::cli
