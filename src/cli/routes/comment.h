// The `comment` command family: its parsed value, grammar and dispatch.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic::cli {

// The parsed form of one `comment` command line. augment_subcommands describes the arguments,
// from_arg_matches_mut turns their matches into `kind`, and dispatch_comment_command runs the
// alternative held there.
struct CommentCommands {
    struct List {
        std::optional<std::string> artifact;
    };
    struct Add {
        // Empty when the id was omitted; it is worked out at dispatch, not during parsing.
        std::optional<std::string> artifact_id;
        std::string body;
        // The "cli" default lives in the grammar; a value built by hand starts with an empty
        // author.
        std::string author;
    };
    struct Reply {
        std::string comment_id;
        std::string body;
        std::string author;
    };
    struct Resolve {
        std::string comment_id;
    };
    struct Delete {
        std::string comment_id;
    };

    std::variant<List, Add, Reply, Resolve, Delete> kind;

    static args::Command& augment_subcommands(args::Command& comment);
    static Result<CommentCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

RouteResult dispatch_comment_command(CommentCommands command, const RouteContext& context);

extern const CommandDescriptor COMMENT_COMMAND;

}  // namespace tarvic::cli
