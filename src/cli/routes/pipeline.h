// The `pipeline` command family: its parsed value, grammar and dispatch.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic::cli {

// The order of the members matters more than their names: named_item_from_matches fills them by
// position, and run_named_item_handler unpacks them the same way. Swapping old_id and new_id would
// compile and reverse a rename.
struct PipelineCommands {
    struct Get {
        std::string id;
    };
    struct List {};
    struct Create {
        std::string id;
        // Empty when --content was not given.
        std::optional<std::string> content;
    };
    struct Update {
        std::string id;
        std::optional<std::string> content;
    };
    struct Delete {
        std::string id;
    };
    struct Rename {
        std::string old_id;
        std::string new_id;
    };

    std::variant<Get, List, Create, Update, Delete, Rename> kind;

    static args::Command& augment_subcommands(args::Command& pipeline);
    static Result<PipelineCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

// Takes the command by value, because the handler works on its own copy of the parsed strings.
RouteResult dispatch_pipeline_command(PipelineCommands command, const RouteContext& context);

extern const CommandDescriptor PIPELINE_COMMAND;

}  // namespace tarvic::cli
