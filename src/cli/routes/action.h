// The `action` command family: its parsed value, grammar and dispatch.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic::cli {

// Holds one parsed `action` subcommand as a variant of plain structs, which the conversion fills
// from the matches and dispatch_action_command consumes by value.
struct ActionCommands {
    struct Get {
        std::string name;
    };
    struct List {};
    struct Create {
        std::string name;
        // Optional, so that an empty text stays distinct from no text at all, the case for which
        // the help promises $EDITOR.
        std::optional<std::string> content;
    };
    struct Update {
        std::string name;
        std::optional<std::string> content;
    };
    struct Delete {
        std::string name;
    };
    struct Rename {
        std::string old_name;
        std::string new_name;
    };

    std::variant<Get, List, Create, Update, Delete, Rename> kind;

    static args::Command& augment_subcommands(args::Command& action);
    static Result<ActionCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

RouteResult dispatch_action_command(ActionCommands command, const RouteContext& context);

extern const CommandDescriptor ACTION_COMMAND;

}  // namespace tarvic::cli
