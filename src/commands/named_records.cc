// Action and pipeline handlers over the ProjectProvider interface: one piece of code, with what
// differs between the kinds in one table.
#include "commands/named_records.h"

#include <memory>
#include <utility>
#include <vector>

#include "commands/display/action.h"
#include "commands/display/pipeline.h"
#include "commands/record_reports.h"
#include "commands/record_steps.h"
#include "core/provider.h"

namespace tarvic::commands {
namespace {

// Where the store keeps the records of one kind, the errors that name them, their views and the
// reports of their changes.
template <class Record>
struct Kind {
    // Tells the store which kind a key belongs to when it locks a record or looks for its file.
    RecordKind record_kind;
    // The kind as a word, for the file an edit is kept in.
    std::string_view word;
    // Read by create alone; an update opens the editor on the record's own text.
    std::string_view skeleton;
    // Called on a store as `(store.*kind.get)(key)`. An empty answer is taken as "no such record".
    std::optional<Record> (ProjectProvider::*get)(std::string_view) const;
    std::vector<Record> (ProjectProvider::*list)() const;
    // Takes the lock in place of a key, so a caller cannot save without first having locked the
    // record. `remove` and `rename` work the same way.
    StoreResult (ProjectProvider::*save_raw)(const RecordLock&, std::string_view) const;
    StoreResult (ProjectProvider::*remove)(const RecordLock&) const;
    // The lock stands for the old key; the text is the new one.
    StoreResult (ProjectProvider::*rename)(const RecordLock&, std::string_view) const;
    // Builds the error from the key, which it takes as a string of its own, hence the
    // `std::string(key)` at the calls.
    CliError (*not_found)(std::string);
    CliError (*already_exists)(std::string);
    std::string (*render_get)(const Record&, OutputFormat);
    std::string (*render_list)(const std::vector<Record>&, OutputFormat);
    std::string (*created)(std::string_view, OutputFormat);
    std::string (*updated)(std::string_view, OutputFormat);
    std::string (*deleted)(std::string_view, OutputFormat);
    std::string (*renamed)(std::string_view, std::string_view, OutputFormat);
};

// The table of a type without a specialization: every pointer in it is null, and a call through
// one is undefined. A new kind therefore needs its own table, declared before the code that uses
// it.
template <class Record>
constexpr Kind<Record> KIND{};

// Designated initializers must follow the order of the fields in Kind. A field left out still
// compiles and is null, so a field added to Kind has to be filled in both tables.
template <>
constexpr Kind<Action> KIND<Action>{
    .record_kind = RecordKind::Action,
    .word = "action",
    .skeleton = ACTION_SKELETON,
    .get = &ProjectProvider::get_action,
    .list = &ProjectProvider::list_actions,
    .save_raw = &ProjectProvider::save_action_raw,
    .remove = &ProjectProvider::delete_action,
    .rename = &ProjectProvider::rename_action,
    .not_found = &CliError::action_not_found,
    .already_exists = &CliError::action_already_exists,
    .render_get = &display::action::render_get,
    .render_list = &display::action::render_list,
    .created = &output::render_action_create_success,
    .updated = &output::render_action_update_success,
    .deleted = &output::render_action_delete_success,
    .renamed = &output::render_action_rename_success,
};

// The handlers below never branch on the record type; whatever is special to pipelines is reached
// through these entries.
template <>
constexpr Kind<Pipeline> KIND<Pipeline>{
    .record_kind = RecordKind::Pipeline,
    .word = "pipeline",
    .skeleton = PIPELINE_SKELETON,
    .get = &ProjectProvider::get_pipeline,
    .list = &ProjectProvider::list_pipelines,
    .save_raw = &ProjectProvider::save_pipeline_raw,
    .remove = &ProjectProvider::delete_pipeline,
    .rename = &ProjectProvider::rename_pipeline,
    .not_found = &CliError::pipeline_not_found,
    .already_exists = &CliError::pipeline_already_exists,
    .render_get = &display::pipeline::render_get,
    .render_list = &display::pipeline::render_list,
    .created = &output::render_pipeline_create_success,
    .updated = &output::render_pipeline_update_success,
    .deleted = &output::render_pipeline_delete_success,
    .renamed = &output::render_pipeline_rename_success,
};

// Turns the store's empty answer into the kind's not-found error, so callers can pass the failure
// on with TRY. It takes no lock: the record is as it was at the moment of reading.
template <class Record>
Result<Record, CliError> existing(std::string_view key, const ProjectProvider& store) {
    std::optional<Record> record = (store.*KIND<Record>.get)(key);
    if (!record) return err(KIND<Record>.not_found(std::string(key)));
    return std::move(*record);
}

// The record's lock, taken once it is known to exist.
template <class Record>
Result<std::unique_ptr<RecordLock>, CliError> locked(std::string_view key,
                                                     const ProjectProvider& store) {
    // The record itself is dropped; only its existence matters. The check runs before the lock is
    // held, so the record can still vanish in between, and take_lock is given the not-found error
    // as well.
    TRY(existing<Record>(key, store));
    return take_lock(store.lock_record(KIND<Record>.record_kind, key),
                     KIND<Record>.not_found(std::string(key)));
}

// Stores the text the person saved in the editor, opened on the record's text, under the record's
// lock taken after the editor closed.
template <class Record>
Result<void, CliError> save_edited(std::string_view key, bool interactive,
                                   const ProjectProvider& store, const Editor& editor) {
    const Kind<Record>& kind = KIND<Record>;
    // Comes before the check for prompts, so a missing record is reported as missing even where no
    // editor may be opened.
    TRY(existing<Record>(key, store));
    if (!interactive) return err(CliError::parse(std::string(CONTENT_REQUIRED)));
    // The save is handed over as a function because the lock does not exist yet: edit_record
    // passes it in together with the edited text.
    return edit_record(store, kind.record_kind, kind.word, key, kind.not_found(std::string(key)),
                       editor, [&store](const RecordLock& lock, std::string_view text) {
                           return (store.*KIND<Record>.save_raw)(lock, text);
                       });
}

}  // namespace

template <class Record>
HandlerResult NamedRecordHandlers<Record>::handle_get(std::string_view key, OutputFormat format,
                                                      const ProjectProvider& store) {
    const Record record = TRY(existing<Record>(key, store));
    return KIND<Record>.render_get(record, format);
}

template <class Record>
HandlerResult NamedRecordHandlers<Record>::handle_list(OutputFormat format,
                                                       const ProjectProvider& store) {
    // An empty list goes to the renderer like any other and is not an error.
    return KIND<Record>.render_list((store.*KIND<Record>.list)(), format);
}

template <class Record>
HandlerResult NamedRecordHandlers<Record>::handle_create(std::string_view key,
                                                         const std::optional<std::string>& content,
                                                         bool interactive, OutputFormat format,
                                                         const ProjectProvider& store,
                                                         const Editor& editor) {
    const Kind<Record>& kind = KIND<Record>;
    // The first test finds records the store can read, the second a file under that key that it
    // cannot. Both run before the editor opens, so nobody writes a text for a key already taken.
    if ((store.*kind.get)(key) || store.record_file_exists(kind.record_kind, key)) {
        return err(kind.already_exists(std::string(key)));
    }
    // After the test for a taken key, so an existing record with a name this check would refuse is
    // still reported as existing; before the editor, so a bad name costs no typing.
    TRY(check_record_name(key));
    const EditedText text =
        TRY(content_to_store(content, interactive, kind.skeleton, Unchanged::TrimmedEqual, editor));
    // create_record runs first, as an argument, and settle_edit gets its outcome along with the
    // text. A failure it returns ends the handler here, before the success text is made.
    TRY(settle_edit(text, kind.word, key,
                    create_record(store, kind.record_kind, key, text.text())));
    return kind.created(key, format);
}

template <class Record>
HandlerResult NamedRecordHandlers<Record>::handle_update(std::string_view key,
                                                         const std::optional<std::string>& content,
                                                         bool interactive, OutputFormat format,
                                                         const ProjectProvider& store,
                                                         const Editor& editor) {
    // No lock is held while the editor is open: it is taken after, and the save refused when the
    // record changed meanwhile.
    if (!content) {
        // save_edited does its own existence check and locking, so no lock may be taken before
        // this call.
        TRY(save_edited<Record>(key, interactive, store, editor));
        return KIND<Record>.updated(key, format);
    }
    // Reached for any given content, the empty string included; only absent content leads to the
    // editor. The lock is kept in a variable so that it lives through the save, where a temporary
    // would be gone at the end of its statement.
    const std::unique_ptr<RecordLock> lock = TRY(locked<Record>(key, store));
    TRY_MAP((store.*KIND<Record>.save_raw)(*lock, *content), CliError::parse);
    return KIND<Record>.updated(key, format);
}

template <class Record>
HandlerResult NamedRecordHandlers<Record>::handle_delete(std::string_view key, OutputFormat format,
                                                         const ProjectProvider& store) {
    // Deleting a key that does not exist is an error, not a silent success, because `locked` looks
    // for the record first.
    const std::unique_ptr<RecordLock> lock = TRY(locked<Record>(key, store));
    TRY_MAP((store.*KIND<Record>.remove)(*lock), CliError::parse);
    return KIND<Record>.deleted(key, format);
}

template <class Record>
HandlerResult NamedRecordHandlers<Record>::handle_rename(std::string_view old_key,
                                                         std::string_view new_key,
                                                         OutputFormat format,
                                                         const ProjectProvider& store) {
    const Kind<Record>& kind = KIND<Record>;
    const std::unique_ptr<RecordLock> lock = TRY(locked<Record>(old_key, store));
    // Renaming "build" to "deploy" asks the store whether "deploy" is taken. "build" to "Build"
    // skips the question, since a lookup that ignores case would find the very record being
    // renamed and refuse. A missing old key has already been reported by then.
    if (differs_beyond_case(old_key, new_key) && (store.*kind.get)(new_key)) {
        return err(kind.already_exists(std::string(new_key)));
    }
    TRY_MAP((store.*kind.rename)(*lock, new_key), CliError::parse);
    return kind.renamed(old_key, new_key, format);
}

// The member bodies are in this file alone and the header declares both instantiations extern, so
// these lines supply the code other files link to. A further record type needs its line here too.
template struct NamedRecordHandlers<Action>;
template struct NamedRecordHandlers<Pipeline>;

}  // namespace tarvic::commands
