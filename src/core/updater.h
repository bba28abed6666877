// The artifact editor: every change to an artifact document (creation, setting and removing
// front-matter keys, replacing the body) computes the complete new text. The document is always
// written in the fixed key order, with the front-matter title and the body's first heading in step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/document.h"
#include "core/error.h"
#include "core/types/artifact.h"

namespace tarvic {
class ProjectProvider;
struct Template;
}  // namespace tarvic

namespace tarvic::updater {

// The new document and the values it holds, so a caller can store and report on it without
// parsing it again.
struct ArtifactContentUpdate {
    std::string content;
    // As written into `content`, after title syncing.
    std::string body;
    // The front-matter title if it is a text, else the body's title, else empty; trimmed.
    std::string title;
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> pipeline;
    std::optional<std::string> stage;
    std::optional<std::vector<std::string>> depends_on;
    // Schema messages of a newly created artifact, when there are any.
    std::optional<std::vector<std::string>> warnings;
    std::optional<DisplayProperties> display;
    FieldMap fields;
    friend bool operator==(const ArtifactContentUpdate&, const ArtifactContentUpdate&) = default;
};

using Fields = std::vector<std::pair<std::string, FieldValue>>;
using UpdateResult = Result<ArtifactContentUpdate, ProjectError>;

// A new artifact of the template: the id (when given), `type`, the schema's defaults, then the
// given fields in order (overriding defaults, `id` and `type`). Values of user fields are stored
// as given. Schema problems do not stop the creation; they come back in `warnings`. Fails with
// "Template '{}' not found".
UpdateResult create_artifact(std::optional<std::string> id, std::string_view template_name,
                             const Fields& fields, std::optional<std::string> body,
                             const ProjectProvider& store);
// As create_artifact, with the template given (as read from its file, say) in place of the
// store's.
UpdateResult create_artifact_of(std::optional<std::string> id, const Template& found,
                                const Fields& fields, std::optional<std::string> body,
                                const ProjectProvider& store);

// Sets the fields in order. With a store and a template schema, a user field's text (or each
// text of its list) must name a user; it is stored as "{id}-{name from the user's front
// matter}". Fails with "User with uniqueId '{}' does not exist in project" otherwise.
UpdateResult put_fields(std::string_view content, const Fields& fields,
                        const ProjectProvider* store);

// Removes any key, reserved ones included; a missing key changes nothing but the rewrite.
UpdateResult remove_custom_field(std::string_view content, std::string_view key);

// Replaces the body. The new body's heading renames the artifact; a body without one keeps the
// current title and gets a heading for it.
UpdateResult update_content_body(std::string_view content, std::string_view new_body);

// The common tail of the edits: syncs the title, writes the document and builds the update.
UpdateResult reconstruct_artifact_content(FrontMatter frontmatter, std::string body);

// The body alone for an empty map; otherwise the document in the fixed key order. Fails with
// "Failed to parse artifact metadata: {}" when a key holds a value of the wrong kind, and "Failed
// to serialize frontmatter: {}" when the front matter cannot be written.
Result<std::string, ProjectError> reconstruct_markdown_with_frontmatter(
    const FrontMatter& frontmatter, std::string_view body);

// Puts the front-matter title and the body's first heading in step; the front-matter title wins.
// A heading that differs is rewritten in place on its own line (only that line), keeping the
// line's surrounding white space; a body without a heading gets one.
void sync_title(FrontMatter& frontmatter, std::string& body);

}  // namespace tarvic::updater
