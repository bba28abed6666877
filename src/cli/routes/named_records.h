// The `action` and `pipeline` command families: one grammar of six subcommands (get, list, create,
// update, delete, rename) over records named by one key, differing only in their words and
// texts; their parsed values and dispatch.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic {
struct Action;
struct Pipeline;
}  // namespace tarvic

namespace tarvic::cli {

// The parsed subcommand of the family of `Record` (Action or Pipeline); `key` is the action's
// name or the pipeline's id.
template <class Record>
struct NamedRecordCommands {
    struct Get {
        std::string key;
    };
    struct List {};
    struct Create {
        std::string key;
        std::optional<std::string> content;
    };
    struct Update {
        std::string key;
        std::optional<std::string> content;
    };
    struct Delete {
        std::string key;
    };
    struct Rename {
        std::string old_key;
        std::string new_key;
    };

    std::variant<Get, List, Create, Update, Delete, Rename> kind;

    static args::Command& augment_subcommands(args::Command& group);
    static Result<NamedRecordCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

using ActionCommands = NamedRecordCommands<Action>;
using PipelineCommands = NamedRecordCommands<Pipeline>;

extern const CommandDescriptor ACTION_COMMAND;
extern const CommandDescriptor PIPELINE_COMMAND;

}  // namespace tarvic::cli
