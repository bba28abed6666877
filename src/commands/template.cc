// Template handlers over the ProjectProvider interface.
#include "commands/template.h"

#include "commands/display/template.h"
#include "commands/record_reports.h"
#include "commands/record_steps.h"
#include "core/provider.h"

namespace tarvic::commands::template_ {
namespace {

// Shows, creates, edits and deletes templates held by the store, turning each outcome into a
// rendered report or a CliError. Update and delete look the name up first, so an unknown template
// is refused before an editor opens or a lock is taken. Both then do the actual change under the
// record's lock, where a template removed in between gives the same not-found error. Create has no
// record to lock and relies on the store refusing a taken name when the file is made. A successful
// lookup never yields null.
Result<const Template*, CliError> existing(std::string_view name, const ProjectProvider& store) {
    const Template* item = store.get_template(name);
    if (item == nullptr) return err(CliError::template_not_found(std::string(name)));
    return item;
}

// An unknown artifact and one without a type are separate errors, so a caller that gets a value
// can use it as a template name straight away.
Result<std::string, CliError> type_of_artifact(std::string_view id, const ProjectProvider& store) {
    std::optional<Artifact> artifact = store.load_artifact(id);
    if (!artifact) return err(CliError::artifact_not_found(std::string(id)));
    if (!artifact->type) {
        return err(CliError::parse("Artifact '" + std::string(id) + "' has no template type."));
    }
    return *artifact->type;
}

}  // namespace

HandlerResult handle_get(std::optional<std::string_view> name,
                         std::optional<std::string_view> artifact, OutputFormat format,
                         const ProjectProvider& store) {
    std::string chosen;
    // A given name wins: with both arguments present the artifact is not even loaded.
    if (name) {
        chosen = std::string(*name);
    } else if (artifact) {
        chosen = TRY(type_of_artifact(*artifact, store));
    } else {
        return err(CliError::parse("Either a template name or --artifact <id> must be provided."));
    }
    // An artifact's type may name a template the store does not have; the not-found error then
    // carries that type as the name.
    const Template* item = TRY(existing(chosen, store));
    return display::template_::render_get(*item, format);
}

HandlerResult handle_create(std::string_view name, OutputFormat format,
                            const ProjectProvider& store, const Editor& editor) {
    // The second test catches a file that exists although the store gives no template for it. Both
    // run before the editor opens, so nothing is typed in vain for a name already taken.
    if (store.get_template(name) != nullptr ||
        store.record_file_exists(RecordKind::Template, name)) {
        return err(CliError::template_already_exists(std::string(name)));
    }
    TRY(check_record_name(name));
    // The editor opens even when prompts are off: a template has no other way in.
    const EditedText text = TRY(
        content_to_store(std::nullopt, true, TEMPLATE_SKELETON, Unchanged::TrimmedEqual, editor));
    // A name taken while the editor was open is refused here by create_record, and settle_edit
    // then keeps the typed text instead of losing it.
    TRY(settle_edit(text, "template", name,
                    create_record(store, RecordKind::Template, name, text.text())));
    return output::render_template_create_success(name, format);
}

HandlerResult handle_update(std::string_view name, OutputFormat format,
                            const ProjectProvider& store, const Editor& editor) {
    TRY(existing(name, store));
    // The editor opens on the text as it is now, without the lock; the lock is taken after, and
    // the save refused when the template changed meanwhile.
    TRY(edit_record(store, RecordKind::Template, "template", name,
                    CliError::template_not_found(std::string(name)), editor,
                    [&store](const RecordLock& lock, std::string_view text) {
                        // This lock is the one taken after the editor closed, once the stored text
                        // was found equal to what the editor opened on.
                        return store.save_template_raw(lock, text);
                    }));
    return output::render_template_update_success(name, format);
}

HandlerResult handle_delete(std::string_view name, OutputFormat format,
                            const ProjectProvider& store) {
    TRY(existing(name, store));
    // Held from the count of its artifacts to the removal.
    const std::unique_ptr<RecordLock> lock =
        TRY(take_lock(store.lock_record(RecordKind::Template, name),
                      CliError::template_not_found(std::string(name))));
    ArtifactQuery query;
    query.artifact_type = std::string(name);
    const std::size_t count = store.search_artifacts(query).size();
    // A single artifact of this type is enough to refuse, and the template is left untouched.
    if (count != 0) {
        return err(CliError::template_in_use("Cannot delete template '" + std::string(name) +
                                             "': " + std::to_string(count) + " artifact" +
                                             (count == 1 ? "" : "s") +
                                             " of this type exist. Delete or migrate them first."));
    }
    // The lock lives until the handler returns, so it is still held while the store removes the
    // template.
    TRY_MAP(store.delete_template(*lock), CliError::parse);
    return output::render_template_delete_success(name, format);
}

}  // namespace tarvic::commands::template_
