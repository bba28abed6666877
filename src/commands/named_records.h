// The handlers of the action and pipeline commands: show, list, create, update, delete and rename
// the project's records of one kind, each named by one key (an action by its name, a pipeline by
// its id). Create and update take the text as given, or from the editor when prompts are allowed.
// They return the text to show or a CliError and never print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "commands/output.h"
#include "commands/prompts.h"

namespace tarvic {
class ProjectProvider;
struct Action;
struct Pipeline;
}  // namespace tarvic

namespace tarvic::commands {

// The editor's starting text for a new action.
inline constexpr std::string_view ACTION_SKELETON = "---\ncommand: \"\"\n---\n";

// The editor's starting text for a new pipeline: three stages, the last two with a step each.
inline constexpr std::string_view PIPELINE_SKELETON =
    "---\n"
    "# A pipeline is an ordered list of stages. Each stage's `value` must match\n"
    "# the artifact's `stage:` frontmatter. `on_enter` steps run when an artifact\n"
    "# advances into that stage. Step modes: run-action (needs `action:`),\n"
    "# start-working, stop-working, create-pr. Use `needs: [<step-id>]` to order\n"
    "# steps within a stage (a step's id defaults to its action name or mode name).\n"
    "stages:\n"
    "- value: Todo\n"
    "- value: In Progress\n"
    "  on_enter:\n"
    "  - mode: start-working\n"
    "- value: Done\n"
    "  on_enter:\n"
    "  - mode: stop-working\n"
    "---\n"
    "\n"
    "# Pipeline docs go here.\n";

// The handlers of the records of type `Record`, built for Action and Pipeline. The store reads
// the text as a record of the kind first (and validates a pipeline) and writes nothing when that
// fails.
template <class Record>
struct NamedRecordHandlers {
    static HandlerResult handle_get(std::string_view key, OutputFormat format,
                                    const ProjectProvider& store);
    static HandlerResult handle_list(OutputFormat format, const ProjectProvider& store);
    // Refused when a record with that key exists (an invalid pipeline included), also as a file
    // that cannot be read as one.
    static HandlerResult handle_create(std::string_view key,
                                       const std::optional<std::string>& content, bool interactive,
                                       OutputFormat format, const ProjectProvider& store,
                                       const Editor& editor);
    static HandlerResult handle_update(std::string_view key,
                                       const std::optional<std::string>& content, bool interactive,
                                       OutputFormat format, const ProjectProvider& store,
                                       const Editor& editor);
    static HandlerResult handle_delete(std::string_view key, OutputFormat format,
                                       const ProjectProvider& store);
    // A change of letter case only skips the check that the new key is free.
    static HandlerResult handle_rename(std::string_view old_key, std::string_view new_key,
                                       OutputFormat format, const ProjectProvider& store);
};

extern template struct NamedRecordHandlers<Action>;
extern template struct NamedRecordHandlers<Pipeline>;

using ActionHandlers = NamedRecordHandlers<Action>;
using PipelineHandlers = NamedRecordHandlers<Pipeline>;

}  // namespace tarvic::commands
