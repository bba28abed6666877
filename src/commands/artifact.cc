// The artifact handlers, the id check and the coercion of field arguments.
#include "commands/artifact.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "commands/artifact_reports.h"
#include "commands/display/artifact.h"
#include "commands/format.h"
#include "commands/record_steps.h"
#include "commands/stdio.h"
#include "core/deleter.h"
#include "core/dependency.h"
#include "core/document.h"
#include "core/error.h"
#include "core/provider.h"
#include "core/query.h"
#include "core/template_document.h"
#include "core/updater.h"
#include "fs/paths.h"
#include "git/workflow/worktree.h"

namespace tarvic::commands::artifact {
namespace {

std::string join_lines(const std::vector<std::string>& messages) {
    return fmt::format("{}", fmt::join(messages, "\n"));
}

// The pieces of a text split at commas, trimmed, without empty ones.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = unicode::trim(text.substr(start, comma - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The depends_on list the update will store: the last value set for it, unless it is cleared.
// None when nothing is written to it.
std::optional<std::vector<std::string>> written_depends_on(const CoercedFields& coerced) {
    for (const std::string& name : coerced.clear) {
        if (name == "depends_on") return std::nullopt;
    }
    std::optional<std::vector<std::string>> ids;
    for (const auto& [name, value] : coerced.set) {
        if (name != "depends_on") continue;
        if (value.is_list()) {
            ids = value.as_list();
        } else if (value.is_text()) {
            ids = std::vector<std::string>{value.as_text()};
        } else {
            ids = std::vector<std::string>{};
        }
    }
    return ids;
}

const FieldDefinition* definition_of(const TemplateSchema* schema, const std::string& name) {
    if (schema == nullptr) return nullptr;
    const auto it = schema->fields.find(name);
    return it == schema->fields.end() ? nullptr : &it->second;
}

// Sets and clears the fields on the document, checks the schema and returns the new document
// with its report; the schema's messages when forced.
struct FieldStep {
    std::string document;
    std::string report;
    std::vector<std::string> warnings;
};

Result<FieldStep, CliError> apply_fields(std::string_view id, std::string document,
                                         const std::vector<std::string>& field_args,
                                         const std::optional<std::string>& type, bool force,
                                         OutputFormat format, const ProjectProvider& store) {
    const Template* found = type ? store.get_template(*type) : nullptr;
    const TemplateSchema* schema = found && found->schema ? &*found->schema : nullptr;
    std::vector<fields::FieldUpdate> updates;
    for (const std::string& arg : field_args) updates.push_back(TRY(fields::parse_field_arg(arg)));
    const CoercedFields coerced = coerce_field_values(updates, schema);

    if (const auto ids = written_depends_on(coerced)) {
        const std::vector<Artifact> all = store.search_artifacts(ArtifactQuery{});
        auto acyclic = dependency::validate_no_cycle(all, id, *ids);
        if (!acyclic.ok()) return err(CliError::invalid_field(acyclic.error().message()));
    }
    const auto project_error = [](const ProjectError& e) { return CliError::parse(e.message()); };
    document = TRY_MAP(updater::put_fields(document, coerced.set, &store), project_error).content;
    for (const std::string& name : coerced.clear) {
        document = TRY_MAP(updater::remove_custom_field(document, name), project_error).content;
    }

    std::vector<std::string> messages;
    if (schema != nullptr) {
        auto split = document::extract_frontmatter(document);
        if (!split.ok()) {
            return err(CliError::parse("Failed to parse frontmatter: " + split.error()));
        }
        messages = schema->validate_frontmatter(split->frontmatter);
        if (!messages.empty() && !force) return err(CliError::invalid_field(join_lines(messages)));
    }

    output::Changes changes;
    for (const auto& [name, value] : coerced.set) {
        changes.emplace_back(format::field_label(name, schema),
                             format::format_field_rich(value, definition_of(schema, name), &store));
    }
    for (const std::string& name : coerced.clear) {
        changes.emplace_back(format::field_label(name, schema), "(cleared)");
    }
    return FieldStep{std::move(document), output::render_update_success(id, changes, format),
                     std::move(messages)};
}

// The document with its body replaced.
Result<std::string, CliError> with_body(std::string_view document, std::string_view body) {
    auto updated = updater::update_content_body(document, body);
    if (!updated.ok()) return err(CliError::parse(updated.error().message()));
    return std::move(updated)->content;
}

// An update of the body in the person's editor. The artifact is read under its lock, the editor
// runs without it, and the lock is taken again for the write, which is refused (the edit kept)
// when the artifact changed meanwhile.
HandlerResult update_in_editor(std::string_view id, OutputFormat format,
                               const ProjectProvider& store, const Editor& editor) {
    const CliError not_found = CliError::artifact_not_found(std::string(id));
    const OpenedRecord opened =
        TRY(open_for_edit("artifact", id, store.lock_artifact(id), not_found));
    // The body as the artifact reader gives it; an artifact that does not read is not found.
    auto split = document::extract_frontmatter(opened.text);
    if (!split.ok()) return err(not_found);
    const EditedText body = TRY(editor(split->body));
    const auto stored = [&]() -> Result<void, CliError> {
        const std::unique_ptr<RecordLock> lock =
            TRY(lock_unchanged(opened, store.lock_artifact(id), not_found));
        const std::string document = TRY(with_body(opened.text, body.text()));
        auto saved = store.save_artifact_raw(*lock, document);
        if (!saved.ok()) return err(CliError::parse(std::move(saved).error()));
        return Ok{};
    };
    TRY(settle_edit(body, "artifact", id, stored()));
    return output::render_content_update_success(id, format);
}

// The template named `type` as its file holds it now, read under the lock that `held` holds; a
// template removed, or no longer readable as one, since this command looked is not found.
Result<Template, CliError> template_as_held(std::string_view type, const RecordLock& held,
                                            const CliError& no_template) {
    std::optional<std::string> text = held.text();
    if (!text) return err(no_template);
    auto found = template_::parse_template_from_content(std::string(type) + ".md", *text);
    if (!found.ok()) return err(no_template);
    return std::move(found).value();
}

// Writes the new artifact while holding its template's lock, which a delete or an update of the
// template holds while it changes it: the fields are checked against the template as it is when
// the artifact is written (after the person's editor, when one was open), and either a delete's
// count of the template's artifacts sees this artifact, or the template is gone by the time the
// lock is granted here.
HandlerResult write_new_artifact(const std::string& id, std::string_view template_type,
                                 std::string_view title,
                                 const std::vector<fields::FieldUpdate>& updates,
                                 const std::optional<std::string>& body, OutputFormat format,
                                 const ProjectProvider& store) {
    // The same text as for a template that was never there.
    const CliError no_template = CliError::parse(
        ProjectError::parse("Template '" + std::string(template_type) + "' not found").message());
    if (store.get_template(template_type) == nullptr) return err(no_template);
    const std::unique_ptr<RecordLock> held =
        TRY(take_lock(store.lock_record(RecordKind::Template, template_type), no_template));
    const Template found = TRY(template_as_held(template_type, *held, no_template));
    const TemplateSchema* schema = found.schema ? &*found.schema : nullptr;
    updater::Fields fields{{"title", FieldValue(std::string(title))}};
    // Names to clear are dropped: an empty list is simply not written at creation.
    for (auto& field : coerce_field_values(updates, schema).set) fields.push_back(std::move(field));
    auto created = updater::create_artifact_of(id, found, fields, body, store);
    if (!created.ok()) return err(CliError::parse(created.error().message()));
    if (created->warnings && !created->warnings->empty()) {
        return err(CliError::invalid_field(join_lines(*created->warnings)));
    }
    auto written = store.create_artifact_raw(template_type, id, created->content);
    if (!written.ok()) return err(CliError::parse(std::move(written).error()));
    if (format == OutputFormat::Json) {
        const auto artifact = store.load_artifact(id);
        if (!artifact) return err(CliError::artifact_not_found(id));
        return display::artifact::render(*artifact, format, store);
    }
    return output::render_artifact_create_success(id, template_type, title, format);
}

// The body with the first (or every) non-overlapping occurrence replaced, left to right.
std::string replace_occurrences(std::string_view body, std::string_view old_text,
                                std::string_view new_text, bool all) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t found; (found = body.find(old_text, pos)) != std::string_view::npos;) {
        out.append(body.substr(pos, found - pos));
        out.append(new_text);
        pos = found + old_text.size();
        if (!all) break;
    }
    out.append(body.substr(pos));
    return out;
}

std::size_t count_occurrences(std::string_view body, std::string_view old_text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; (pos = body.find(old_text, pos)) != std::string_view::npos;
         pos += old_text.size()) {
        ++count;
    }
    return count;
}

}  // namespace

bool is_acceptable_artifact_id(std::string_view id) {
    if (fs::sanitize_path_component(id)) return false;
    for (std::size_t pos = 0; pos < id.size();) {
        if (is_control(unicode::decode_next(id, pos))) return false;
    }
    return true;
}

HandlerResult handle_get(std::string_view id, OutputFormat format, const ProjectProvider& store) {
    const auto artifact = is_acceptable_artifact_id(id) ? store.load_artifact(id) : std::nullopt;
    if (!artifact) return err(CliError::artifact_not_found(std::string(id)));
    return display::artifact::render(*artifact, format, store);
}

HandlerResult handle_create(std::string_view template_type, std::string_view title,
                            const std::vector<std::string>& field_args,
                            const std::optional<std::string>& body, bool interactive,
                            OutputFormat format, const ProjectProvider& store,
                            const Editor& editor) {
    const std::string id = store.generate_artifact_id();
    std::vector<fields::FieldUpdate> updates;
    for (const std::string& arg : field_args) updates.push_back(TRY(fields::parse_field_arg(arg)));
    if (body || !interactive) {
        return write_new_artifact(id, template_type, title, updates, body, format, store);
    }
    const EditedText typed = TRY(editor("# " + std::string(title) + "\n\n"));
    return settle_edit(
        typed, "artifact", id,
        write_new_artifact(id, template_type, title, updates, typed.text(), format, store));
}

HandlerResult handle_delete(std::string_view id, bool yes, bool interactive, OutputFormat format,
                            const ProjectProvider& store, CommentProvider& comments,
                            const std::filesystem::path& code_root, const Confirm& confirm) {
    const auto artifact = is_acceptable_artifact_id(id) ? store.load_artifact(id) : std::nullopt;
    if (!artifact) return err(CliError::artifact_not_found(std::string(id)));
    auto active = git::worktree::artifact_has_active_worktree(code_root, id);
    if (!active.ok()) return err(CliError::parse(std::move(active).error()));
    if (*active) {
        const std::string text(id);
        return err(CliError::parse("Artifact '" + text +
                                   "' has an active worktree or branch. Run `tarvic artifact "
                                   "stop-working " +
                                   text + "` first."));
    }
    if (!yes && interactive) {
        const std::string question = "Delete artifact '" + std::string(id) + "' (" +
                                     artifact->title + ")? This will also remove its comments.";
        if (confirm(question) != Answer::Yes) return err(CliError::cancelled());
    }
    auto deleted = deleter::delete_artifact_with_comments(id, store, comments);
    if (!deleted.ok()) return err(CliError::parse(std::move(deleted).error()));
    return output::render_artifact_delete_success(deleted->artifact_id, deleted->title,
                                                  deleted->type, deleted->comments_deleted,
                                                  deleted->comment_error, format);
}

HandlerResult handle_search(const ArtifactQuery& query, OutputFormat format,
                            const ProjectProvider& store) {
    // Only what the view shows is kept of each artifact: a project's bodies need not all be in
    // memory at once.
    std::vector<display::artifact::SearchHit> hits;
    // The snippets are made where the artifacts are read, on the reading threads.
    store.scan_prepared_artifacts(
        query, display::artifact::reduce_to_search_hit, [&](Artifact&& artifact) {
            hits.push_back(display::artifact::take_search_hit(std::move(artifact)));
        });
    hits = query::sort_and_page(std::move(hits), query, &display::artifact::SearchHit::title);
    return display::artifact::render_search_hits(hits, format);
}

CoercedFields coerce_field_values(const std::vector<fields::FieldUpdate>& updates,
                                  const TemplateSchema* schema) {
    CoercedFields out;
    for (const fields::FieldUpdate& update : updates) {
        const bool takes_list =
            update.name == "depends_on" || (schema != nullptr && schema->is_multiple(update.name));
        if (!update.value.is_text() || !takes_list) {
            out.set.emplace_back(update.name, update.value);
            continue;
        }
        std::vector<std::string> pieces = split_list(update.value.as_text());
        if (pieces.empty()) {
            out.clear.push_back(update.name);
        } else {
            out.set.emplace_back(update.name, FieldValue(std::move(pieces)));
        }
    }
    return out;
}

HandlerResult handle_update(std::string_view id, const std::vector<std::string>& field_args,
                            const std::optional<std::string>& body, bool force, bool interactive,
                            OutputFormat format, const ProjectProvider& store,
                            const Editor& editor) {
    if (!is_acceptable_artifact_id(id)) return err(CliError::artifact_not_found(std::string(id)));
    if (!body && field_args.empty() && interactive)
        return update_in_editor(id, format, store, editor);
    // Held from the read to the write: an update made meanwhile by another writer is in the text
    // this one changes.
    const std::unique_ptr<RecordLock> lock =
        TRY(take_lock(store.lock_artifact(id), CliError::artifact_not_found(std::string(id))));
    const auto artifact = store.load_artifact(id);
    if (!artifact) return err(CliError::artifact_not_found(std::string(id)));
    std::string document = artifact->content;
    std::string reports;
    if (body) {
        document = TRY(with_body(document, *body));
        reports += output::render_content_update_success(id, format);
    }
    if (!field_args.empty()) {
        FieldStep step =
            TRY(apply_fields(id, document, field_args, artifact->type, force, format, store));
        for (const std::string& message : step.warnings) {
            (void)write_stderr("Warning: " + message + "\n");
        }
        reports += step.report;
        document = std::move(step.document);
    }
    auto saved = store.save_artifact_raw(*lock, document);
    if (!saved.ok()) return err(CliError::parse(std::move(saved).error()));
    return reports;
}

HandlerResult handle_body_edit(std::string_view id, std::string_view old_text,
                               std::string_view new_text, bool replace_all, OutputFormat format,
                               const ProjectProvider& store) {
    if (old_text.empty()) return err(CliError::edit("old_string must not be empty."));
    if (!is_acceptable_artifact_id(id)) return err(CliError::artifact_not_found(std::string(id)));
    const std::unique_ptr<RecordLock> lock =
        TRY(take_lock(store.lock_artifact(id), CliError::artifact_not_found(std::string(id))));
    const auto artifact = store.load_artifact(id);
    if (!artifact) return err(CliError::artifact_not_found(std::string(id)));
    const std::size_t count = count_occurrences(artifact->body, old_text);
    if (count == 0) return err(CliError::edit("old_string not found in artifact body."));
    if (count > 1 && !replace_all) {
        return err(CliError::edit("old_string is not unique \u2014 found " + std::to_string(count) +
                                  " occurrences. Provide more context or use replace_all."));
    }
    const std::string new_body =
        replace_occurrences(artifact->body, old_text, new_text, replace_all);
    const std::string document = TRY(with_body(artifact->content, new_body));
    auto saved = store.save_artifact_raw(*lock, document);
    if (!saved.ok()) return err(CliError::parse(std::move(saved).error()));
    return output::render_body_edit_success(id, count, format);
}

}  // namespace tarvic::commands::artifact
