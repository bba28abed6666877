// Steps shared by the handlers that change records: the name check that comes before any text is
// asked for, where the text to store comes from, taking a record's lock (after an edit too),
// keeping an edited text that could not be stored, and when a rename must look for the new name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"
#include "commands/prompts.h"
#include "core/provider.h"

namespace tarvic::commands {

// The store's refusal of a name that cannot become a file name ("Name cannot be empty.", "Name
// '{}' contains unsafe path characters. …"), as CliError::Parse; checked before the editor opens so
// that nothing typed is lost on a refusal.
Result<void, CliError> check_record_name(std::string_view name);

// When an edit counts as no change and cancels the command.
enum class Unchanged {
    // The text, trimmed of white space at both ends, equals the seed trimmed the same way (create).
    TrimmedEqual,
    // The text is byte for byte the seed (update).
    ByteEqual,
};

// Why a command that takes its text from the editor or an argument got neither.
inline constexpr std::string_view CONTENT_REQUIRED = "Content is required in non-interactive mode.";

// The text to store: `content` when given; without it, refused when not interactive
// (CONTENT_REQUIRED), else the editor's text on `seed`, cancelled when it is unchanged by `rule`.
Result<EditedText, CliError> content_to_store(const std::optional<std::string>& content,
                                              bool interactive, std::string_view seed,
                                              Unchanged rule, const Editor& editor);

// The lock of a record about to change: `not_found` when another command removed or renamed it
// first; the store's text (another command holding it too long among them) as CliError::Parse.
Result<std::unique_ptr<RecordLock>, CliError> take_lock(LockResult locked, CliError not_found);

// A record that was opened in the editor: its kind as a word ("artifact", "template", "action",
// "pipeline"), its name or id, its file's path and its text when the editor opened (read under
// its lock, which was dropped before the editor started).
struct OpenedRecord {
    std::string_view kind;
    std::string_view name;
    std::string path;
    std::string text;
};

// The record opened for an edit: its text read under its lock, and its path.
Result<OpenedRecord, CliError> open_for_edit(std::string_view kind, std::string_view name,
                                             LockResult locked, CliError not_found);

// After the editor closed: the record's lock, once the record is found to hold the text it held
// when the editor opened. A record removed meanwhile (or no longer readable) is `not_found`, as
// the command says without the editor; one changed meanwhile: "{path} changed while you were
// editing; nothing was saved."; a lock not granted in time: the store's text.
Result<std::unique_ptr<RecordLock>, CliError> lock_unchanged(const OpenedRecord& opened,
                                                             LockResult locked,
                                                             const CliError& not_found);

// The failure of a command that was storing `text`. When the person wrote it in the editor, it
// is kept in a new private file named after the record's `kind` and `name` (cut to a length any
// file system takes), and the error, of its own kind and with its own text, goes on " Your text is
// in {kept path}."; the editor's file of it goes once it is kept. When no folder can take it, the
// error shows the text itself. A cancel, or a text given otherwise, is handed back as it is.
CliError keep_after_failure(const EditedText& text, std::string_view kind, std::string_view name,
                            CliError error);

// The outcome of storing `text`: the editor's file of it goes once it is stored; a failure keeps
// it (keep_after_failure).
template <class T>
Result<T, CliError> settle_edit(const EditedText& text, std::string_view kind,
                                std::string_view name, Result<T, CliError> outcome) {
    if (outcome.ok()) {
        text.discard();
        return outcome;
    }
    return err(keep_after_failure(text, kind, name, std::move(outcome).error()));
}

// Stores a record's whole text under its lock; the store's text on failure.
using SaveLocked = std::function<StoreResult(const RecordLock&, std::string_view text)>;

// The editor opened on the text of the record `name` of `kind` (`word` names the kind, as in
// OpenedRecord) as it is now, without the record's lock (open_for_edit); the edit cancelled when
// it changes no byte (content_to_store); then the lock taken again, the save refused when the
// record changed or went meanwhile (lock_unchanged), and the text stored with `save`. Every failure
// after the editor closed keeps the text (settle_edit).
Result<void, CliError> edit_record(const ProjectProvider& store, RecordKind kind,
                                   std::string_view word, std::string_view name,
                                   const CliError& not_found, const Editor& editor,
                                   const SaveLocked& save);

// Creates the record's file, never replacing one: a name taken by the time the file is made (by
// another process creating it at once) is the kind's "already exists" error; other failures are
// CliError::Parse with the store's text.
Result<void, CliError> create_record(const ProjectProvider& store, RecordKind kind,
                                     std::string_view name, std::string_view text);

// Whether the names differ other than by letter case (full Unicode lower-casing), so that a rename
// must first make sure the new name is free.
bool differs_beyond_case(std::string_view old_name, std::string_view new_name);

}  // namespace tarvic::commands
