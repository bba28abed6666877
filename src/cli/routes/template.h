// The `template` command family: its parsed value, grammar and dispatch.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic::cli {

// Holds one parsed `template` subcommand. The parser fills the structs by position, so Get must
// keep name before artifact: both are optional strings, and a swap would compile.
struct TemplateCommands {
    struct Get {
        std::optional<std::string> name;
        std::optional<std::string> artifact;
    };
    struct List {};
    struct Create {
        std::string name;
    };
    struct Update {
        std::string name;
    };
    struct Delete {
        std::string name;
    };

    // Each alternative needs a lambda in dispatch_template_command, or the visit there does not
    // compile.
    std::variant<Get, List, Create, Update, Delete> kind;

    static args::Command& augment_subcommands(args::Command& template_command);
    static Result<TemplateCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

// Returns the load error unchanged in course if the project's store cannot be opened.
RouteResult dispatch_template_command(TemplateCommands command, const RouteContext& context);

extern const CommandDescriptor TEMPLATE_COMMAND;

}  // namespace tarvic::cli
