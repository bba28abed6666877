// The artifact handlers shared by every front end: get, create, update, edit (targeted body
// replacement), delete and search. Each returns the text to show or a CliError and never prints
// its result; only update's forced validation warnings go to standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commands/error.h"
#include "commands/fields.h"
#include "commands/output.h"
#include "commands/prompts.h"
#include "core/types/field_value.h"

namespace tarvic {
class CommentProvider;
class ProjectProvider;
struct ArtifactQuery;
struct TemplateSchema;
}  // namespace tarvic

namespace tarvic::commands::artifact {

// Whether an id given by a caller may name an artifact: it must pass the store's name check
// (not empty; no "/", "\" or "..") and hold no NUL or other control character. Refused ids are
// answered like missing ones.
bool is_acceptable_artifact_id(std::string_view id);

HandlerResult handle_get(std::string_view id, OutputFormat format, const ProjectProvider& store);

// Without a body, an interactive caller writes it in the editor, seeded with "# {title}\n\n".
// The fields are checked against the template as its file holds it when the artifact is written
// (read under the template's lock, after the editor); a refusal after the editor keeps the text.
HandlerResult handle_create(std::string_view template_type, std::string_view title,
                            const std::vector<std::string>& field_args,
                            const std::optional<std::string>& body, bool interactive,
                            OutputFormat format, const ProjectProvider& store,
                            const Editor& editor);

// Refuses while the artifact has its worktree folder or branch; asks first unless `yes` or not
// `interactive`. A "no" (or a failed question) is CliError::Cancelled.
HandlerResult handle_delete(std::string_view id, bool yes, bool interactive, OutputFormat format,
                            const ProjectProvider& store, CommentProvider& comments,
                            const std::filesystem::path& code_root, const Confirm& confirm);

HandlerResult handle_search(const ArtifactQuery& query, OutputFormat format,
                            const ProjectProvider& store);

// The body (or, without fields, an interactive caller's edit of the body) first, then the fields,
// checked against the template schema; the document is written once. Returns the reports of the
// steps taken, concatenated.
HandlerResult handle_update(std::string_view id, const std::vector<std::string>& field_args,
                            const std::optional<std::string>& body, bool force, bool interactive,
                            OutputFormat format, const ProjectProvider& store,
                            const Editor& editor);

// Replaces the one occurrence of `old_text` in the body (every one with `replace_all`).
HandlerResult handle_body_edit(std::string_view id, std::string_view old_text,
                               std::string_view new_text, bool replace_all, OutputFormat format,
                               const ProjectProvider& store);

struct CoercedFields {
    std::vector<std::pair<std::string, FieldValue>> set;
    std::vector<std::string> clear;
};

// "depends_on" and the schema's list fields split a text at commas (trimmed, empty pieces
// dropped; nothing left clears the field); every other value is set as it is.
CoercedFields coerce_field_values(const std::vector<fields::FieldUpdate>& updates,
                                  const TemplateSchema* schema);

}  // namespace tarvic::commands::artifact
