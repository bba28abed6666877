// The handlers of the pipeline commands: show, list, create, update, delete and rename the
// project's pipelines. The store parses and validates a pipeline's text before it writes it. They
// return the text to show or a CliError and never print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"
#include "commands/output.h"
#include "commands/prompts.h"

namespace tarvic {
class ProjectProvider;
}

namespace tarvic::commands::pipeline {

using HandlerResult = Result<std::string, CliError>;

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

HandlerResult handle_get(std::string_view id, OutputFormat format, const ProjectProvider& store);
HandlerResult handle_list(OutputFormat format, const ProjectProvider& store);
// Refused when a pipeline with that id exists (an invalid one included), also as a file whose
// front matter cannot be read. A text that does not parse or validate is refused by the store and
// nothing is written.
HandlerResult handle_create(std::string_view id, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store,
                            const Editor& editor);
HandlerResult handle_update(std::string_view id, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store,
                            const Editor& editor);
HandlerResult handle_delete(std::string_view id, OutputFormat format, const ProjectProvider& store);
// A change of letter case only skips the check that the new id is free.
HandlerResult handle_rename(std::string_view old_id, std::string_view new_id, OutputFormat format,
                            const ProjectProvider& store);

}  // namespace tarvic::commands::pipeline
