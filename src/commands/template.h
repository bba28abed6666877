// The handlers of the template commands: show, create, update and delete the project's templates
// (its artifact types). Create and update always go through the editor. They return the text to
// show or a CliError and never print.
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

namespace tarvic::commands::template_ {

// The editor's starting text for a new template.
inline constexpr std::string_view TEMPLATE_SKELETON =
    "---\ndisplay:\n  color: \n  icon: \nschema: {}\n---\n";

// By name, or else by the type of the artifact `artifact`; the name wins when both are given.
HandlerResult handle_get(std::optional<std::string_view> name,
                         std::optional<std::string_view> artifact, OutputFormat format,
                         const ProjectProvider& store);

// Refused when a template of that name exists, also as a file that cannot be read as one.
// Cancelled when the skeleton comes back unchanged (white space at the ends aside).
HandlerResult handle_create(std::string_view name, OutputFormat format,
                            const ProjectProvider& store, const Editor& editor);

// Cancelled when the text comes back byte for byte unchanged.
HandlerResult handle_update(std::string_view name, OutputFormat format,
                            const ProjectProvider& store, const Editor& editor);

// Refused while artifacts of that type exist; no confirmation.
HandlerResult handle_delete(std::string_view name, OutputFormat format,
                            const ProjectProvider& store);

}  // namespace tarvic::commands::template_
