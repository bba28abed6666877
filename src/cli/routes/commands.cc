// The explicit table of top-level commands and the conversion of the root's matches.
#include "cli/routes/commands.h"

#include <array>

#include "cli/args/command.h"
#include "cli/args/matches.h"

namespace tarvic::cli {
namespace {

// The position of a command ties three lists together: this table, WORDS below and the
// alternatives of Commands::kind. A new command needs an entry at the same place in each; for
// example "git" is index 7 in all three.
const std::array<const CommandDescriptor*, 12> TABLE = {
    &VERSION_COMMAND, &ARTIFACT_COMMAND, &COMMENT_COMMAND, &TEMPLATE_COMMAND,
    &ACTION_COMMAND,  &PIPELINE_COMMAND, &MCP_COMMAND,     &GIT_COMMAND,
    &DAEMON_COMMAND,  &SESSIONS_COMMAND, &DEV_COMMAND,     &NOTIFY_HOOK_COMMAND,
};
// Compares only the number of entries; two swapped entries would still compile, so the order has
// to be kept by hand.
static_assert(TABLE.size() == std::variant_size_v<decltype(Commands::kind)>);

// The word of each command of TABLE, in its order, known without building its grammar.
constexpr std::array<std::string_view, TABLE.size()> WORDS = {
    "version", "artifact", "comment", "template", "action", "pipeline",
    "mcp",     "git",      "daemon",  "sessions", "dev",    "notify-hook",
};

}  // namespace

std::span<const CommandDescriptor* const> command_table() { return TABLE; }

std::span<const std::string_view> command_words() { return WORDS; }

args::Command& Commands::augment_subcommands(args::Command& root) {
    for (const CommandDescriptor* command : TABLE) root.subcommand(command->grammar());
    return root;
}

bool Commands::augment_subcommand(args::Command& root, std::string_view word,
                                  std::optional<std::string_view> next) {
    for (std::size_t k = 0; k < TABLE.size(); ++k) {
        if (WORDS[k] != word) continue;
        std::optional<args::Command> narrowed;
        // Two cases fall back to the whole grammar: a command whose narrowed pointer is null, and
        // a `next` that narrowed does not recognise.
        if (next && TABLE[k]->narrowed) narrowed = TABLE[k]->narrowed(*next);
        root.subcommand(narrowed ? std::move(*narrowed) : TABLE[k]->grammar());
        return true;
    }
    return false;
}

Result<Commands, std::string> Commands::from_arg_matches_mut(args::Matches& matches) {
    auto [name, sub] = TRY(matches.take_subcommand());
    for (std::size_t k = 0; k < TABLE.size(); ++k) {
        // The lookup goes by word, so a word out of step with its descriptor would run another
        // command's conversion.
        if (WORDS[k] == name) return TABLE[k]->convert(sub);
    }
    return err(args::Matches::unrecognized_subcommand(name));
}

// An index past the last subcommand gives the group's own name instead of reading out of bounds.
std::string subcommand_word(const args::Command& group, std::size_t index) {
    return index < group.subcommands().size() ? group.subcommands()[index].name() : group.name();
}

}  // namespace tarvic::cli
