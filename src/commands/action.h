// The handlers of the action commands: show, list, create, update, delete and rename the
// project's actions. Create and update take the text as given, or from the editor when prompts
// are allowed. They return the text to show or a CliError and never print.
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

namespace tarvic::commands::action {

using HandlerResult = Result<std::string, CliError>;

// The editor's starting text for a new action.
inline constexpr std::string_view ACTION_SKELETON = "---\ncommand: \"\"\n---\n";

HandlerResult handle_get(std::string_view name, OutputFormat format, const ProjectProvider& store);
HandlerResult handle_list(OutputFormat format, const ProjectProvider& store);
// Refused when an action of that name exists, also as a file that cannot be read as one. The text
// is stored as given, unparsed.
HandlerResult handle_create(std::string_view name, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store,
                            const Editor& editor);
HandlerResult handle_update(std::string_view name, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store,
                            const Editor& editor);
HandlerResult handle_delete(std::string_view name, OutputFormat format,
                            const ProjectProvider& store);
// A change of letter case only skips the check that the new name is free.
HandlerResult handle_rename(std::string_view old_name, std::string_view new_name,
                            OutputFormat format, const ProjectProvider& store);

}  // namespace tarvic::commands::action
