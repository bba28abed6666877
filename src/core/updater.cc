// The artifact editor.
#include "core/updater.h"

#include <variant>

#include "base/unicode.h"
#include "core/artifact_document.h"
#include "core/provider.h"
#include "core/record_file.h"

namespace tarvic::updater {
namespace {

// The template's schema, when there is a template and its schema has fields.
const TemplateSchema* fields_schema(const Template* found) {
    if (!found || !found->schema || found->schema->fields.empty()) return nullptr;
    // The pointer leads into the template itself, so it is valid only as long as that template
    // lives and keeps its schema.
    return &*found->schema;
}

// The schema of the map's `type` template, when the store has that template and it has fields.
const TemplateSchema* schema_of(const FrontMatter& frontmatter, const ProjectProvider& store) {
    const std::string* type = document::find_text(frontmatter, "type");
    return type ? fields_schema(store.get_template(*type)) : nullptr;
}

bool is_user_field(const TemplateSchema* schema, const std::string& key) {
    // Without a schema, or for a key the schema lacks, the answer is false and the caller stores
    // the value without looking up a user.
    if (!schema) return false;
    auto definition = schema->fields.find(key);
    return definition != schema->fields.end() &&
           std::holds_alternative<FieldType::User>(definition->second.field_type.variant);
}

Result<std::string, ProjectError> stored_user(const std::string& unique_id,
                                              const ProjectProvider& store) {
    const User* user = store.get_user(unique_id);
    if (!user) {
        return err(ProjectError::parse("User with uniqueId '" + unique_id +
                                       "' does not exist in project"));
    }
    // The id "42" of a user whose front matter has the name Alice is stored as "42-Alice".
    return unique_id + "-" + user->metadata.name;
}

// A user field's value in its stored form; numbers and booleans are kept as they are.
Result<Value, ProjectError> stored_user_value(const FieldValue& value,
                                              const ProjectProvider& store) {
    if (value.is_text()) return Value(TRY(stored_user(value.as_text(), store)));
    if (!value.is_list()) return field_value_to_yaml(value);
    Value list = Value::seq();
    // One unknown id fails the whole list, so no partly converted list is returned. An empty list
    // stays an empty sequence.
    for (const std::string& unique_id : value.as_list())
        list.push(Value(TRY(stored_user(unique_id, store))));
    return list;
}

// The first line of the body that is not blank: where its title comes from.
std::pair<std::size_t, std::size_t> first_nonblank_line(std::string_view body) {
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        // The range leaves out the line break: for "\n\nHi\n" the two empty lines are passed over
        // and the result is {2, 4}.
        if (!unicode::trim(body.substr(start, end - start)).empty()) return {start, end};
        start = end + 1;
    }
    // A body with nothing but blank lines gives an empty range at its end.
    return {body.size(), body.size()};
}

// Rewrites the heading line that gave the body its title; the white space around it stays.
void rewrite_heading(std::string& body, std::string_view title) {
    auto [start, end] = first_nonblank_line(body);
    std::string_view line = std::string_view(body).substr(start, end - start);
    std::string_view heading = unicode::trim(line);
    // The trimmed text is a view into `line`, so the distance between the two pointers is the
    // width of the leading white space. For "  # Old  " at the body's start this is 2, and with
    // the title "New" the line becomes "  # New  ".
    std::size_t heading_start = start + static_cast<std::size_t>(heading.data() - line.data());
    // This may move the body's buffer, so `line` and `heading` must not be used afterwards.
    body.replace(heading_start, heading.size(), "# " + std::string(title));
}

ArtifactContentUpdate build_update(std::string content, const FrontMatter& frontmatter,
                                   std::string body) {
    ArtifactContentUpdate update;
    if (const std::string* title = document::find_text(frontmatter, "title")) {
        update.title = unicode::trim(*title);
    } else if (auto heading = document::extract_title_from_content(body)) {
        update.title = std::move(*heading);
    }
    update.type = document::extract_string(frontmatter, "type");
    update.id = document::extract_string(frontmatter, "id");
    update.pipeline = document::extract_string(frontmatter, "pipeline");
    update.stage = document::extract_string(frontmatter, "stage");
    update.depends_on = document::extract_string_array(frontmatter, "depends_on");
    update.display = document::extract_display(frontmatter);
    update.fields = artifact::custom_fields(frontmatter);
    update.content = std::move(content);
    // The body is moved last because the title lookup above may still read it.
    update.body = std::move(body);
    return update;
}

}  // namespace

UpdateResult create_artifact(std::optional<std::string> id, std::string_view template_name,
                             const Fields& fields, std::optional<std::string> body,
                             const ProjectProvider& store) {
    const Template* found = store.get_template(template_name);
    if (!found) {
        return err(ProjectError::parse("Template '" + std::string(template_name) + "' not found"));
    }
    return create_artifact_of(std::move(id), *found, fields, std::move(body), store);
}

UpdateResult create_artifact_of(std::optional<std::string> id, const Template& found,
                                const Fields& fields, std::optional<std::string> body,
                                const ProjectProvider& store) {
    FrontMatter frontmatter;
    if (id) frontmatter.insert("id", Value(std::move(*id)));
    frontmatter.insert("type", Value(found.name));
    if (found.schema) {
        for (const auto& [name, definition] : found.schema->fields) {
            if (definition.default_value) {
                frontmatter.insert(name, field_value_to_yaml(*definition.default_value));
            }
        }
    }
    for (const auto& [key, value] : fields) frontmatter.insert(key, field_value_to_yaml(value));

    // A `type` field given among the fields names the template whose schema applies.
    const std::string* type = document::find_text(frontmatter, "type");
    // A type that still names the given template uses that template's own schema, so it need not
    // be in the store. Another type is looked up there; if that finds no schema with fields,
    // nothing is checked and no warnings arise.
    const TemplateSchema* schema =
        type && *type == found.name ? fields_schema(&found) : schema_of(frontmatter, store);
    std::vector<std::string> warnings;
    // The check has to come before the map is moved into the reconstruction, so it sees the front
    // matter as it was before the title is synced.
    if (schema) warnings = schema->validate_frontmatter(frontmatter);
    ArtifactContentUpdate update =
        TRY(reconstruct_artifact_content(std::move(frontmatter), body.value_or(std::string())));
    // Without problems `warnings` stays unset instead of holding an empty list.
    if (!warnings.empty()) update.warnings = std::move(warnings);
    return update;
}

UpdateResult put_fields(std::string_view content, const Fields& fields,
                        const ProjectProvider* store) {
    document::SplitDocument document = TRY(record_file::split(content));
    // The schema is chosen once, from the type the document has on entry; a `type` among the
    // fields being set does not change how the others are treated.
    const TemplateSchema* schema = store ? schema_of(document.frontmatter, *store) : nullptr;
    for (const auto& [key, value] : fields) {
        // Dereferencing `store` is sound here: a user field needs a schema, and a schema is looked
        // up only when there is a store. An unknown user ends the edit with an error and yields no
        // document.
        Value stored = is_user_field(schema, key) ? TRY(stored_user_value(value, *store))
                                                  : field_value_to_yaml(value);
        document.frontmatter.insert(key, std::move(stored));
    }
    return reconstruct_artifact_content(std::move(document.frontmatter), std::move(document.body));
}

UpdateResult remove_custom_field(std::string_view content, std::string_view key) {
    document::SplitDocument document = TRY(record_file::split(content));
    // Erasing `title` while the body has a heading does not leave it out: the title sync that
    // follows puts the heading's text back under that key.
    document.frontmatter.erase(key);
    return reconstruct_artifact_content(std::move(document.frontmatter), std::move(document.body));
}

UpdateResult update_content_body(std::string_view content, std::string_view new_body) {
    document::SplitDocument document = TRY(record_file::split(content));
    // The sources are tried in order: the new body's heading, the front-matter title, then the old
    // body's heading, which would otherwise be lost with that body.
    std::optional<std::string> title = document::extract_title_from_content(new_body);
    if (!title) title = document::extract_string(document.frontmatter, "title");
    if (!title) title = document::extract_title_from_content(document.body);
    // The title must be set before the sync, where the front matter wins. With the title "Old" and
    // the new body "# New", leaving this out would turn the new heading back into "# Old".
    if (title) document.frontmatter.insert("title", Value(std::move(*title)));
    return reconstruct_artifact_content(std::move(document.frontmatter), std::string(new_body));
}

UpdateResult reconstruct_artifact_content(FrontMatter frontmatter, std::string body) {
    // Syncing comes first because it may change both the map and the body, and the text and the
    // reported values are then taken from the same state.
    sync_title(frontmatter, body);
    std::string content = TRY(reconstruct_markdown_with_frontmatter(frontmatter, body));
    return build_update(std::move(content), frontmatter, std::move(body));
}

Result<std::string, ProjectError> reconstruct_markdown_with_frontmatter(
    const FrontMatter& frontmatter, std::string_view body) {
    if (frontmatter.empty()) return std::string(body);
    // Reading the map into the typed record is what detects values of the wrong kind; the document
    // is then written from that record, not from the map.
    auto metadata = read_artifact_metadata(frontmatter);
    if (!metadata.ok()) {
        return err(
            ProjectError::parse("Failed to parse artifact metadata: " + metadata.error().message));
    }
    auto ordered = document::serialize_to_indexmap(*metadata);
    if (!ordered.ok()) return err(ProjectError::parse(std::move(ordered).error()));
    return document::serialize_document_content(*ordered, body);
}

void sync_title(FrontMatter& frontmatter, std::string& body) {
    std::optional<std::string> heading = document::extract_title_from_content(body);
    std::optional<std::string> title;
    if (const std::string* given = document::find_text(frontmatter, "title")) {
        // A blank title cannot make a heading ("# " alone is none), so it counts as no title.
        std::string_view trimmed = unicode::trim(*given);
        if (!trimmed.empty()) title = std::string(trimmed);
    }
    if (!title) {
        // The heading fills a missing or blank title. With neither title nor heading, both map and
        // body stay as they are.
        if (heading) frontmatter.insert("title", Value(std::move(*heading)));
        return;
    }
    if (!heading) {
        // The old text is trimmed at both ends and set below the new heading: the title "A" and
        // the body "\ntext\n" give "# A\n\ntext".
        body = "# " + *title + "\n\n" + std::string(unicode::trim(body));
        return;
    }
    // An equal heading leaves the body untouched. Otherwise only its line changes: the title "New"
    // turns "# Old\ntext" into "# New\ntext".
    if (*heading != *title) rewrite_heading(body, *title);
}

}  // namespace tarvic::updater
