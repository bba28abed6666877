// FsProjectProvider: actions, pipelines, and the saving, creating, deleting and renaming of record
// documents.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "core/action_document.h"
#include "core/pipeline_document.h"
#include "core/record_file.h"
#include "core/template_document.h"
#include "fs/discovery.h"
#include "fs/file_io.h"
#include "fs/paths.h"
#include "fs/provider.h"
#include "fs/record_lock.h"
#include "platform/error.h"

namespace tarvic::fs {
namespace {

namespace stdfs = std::filesystem;

// One row of RECORD_FOLDERS. The table is indexed by the numeric value of RecordKind, so its rows
// must stay in the order of that enum.
struct RecordFolder {
    std::string_view folder;
    std::string_view kind;
};

// The folder and the kind's name in messages, by RecordKind.
constexpr std::array<RecordFolder, 3> RECORD_FOLDERS = {
    RecordFolder{"templates", "Template"},
    RecordFolder{"actions", "Action"},
    RecordFolder{"pipelines", "Pipeline"},
};

// Sorted by `key`, stable, comparing bytes.
template <class Record, class Key>
std::vector<Record> sorted(std::vector<Record> records, Key key) {
    // Upper case sorts before lower case, so "Zed" (Z is 90) comes before "alpha" (a is 97).
    // Records with equal keys keep the order the loader gave them.
    std::stable_sort(records.begin(), records.end(),
                     [&](const Record& a, const Record& b) { return key(a) < key(b); });
    return records;
}

// Used for both the single read and the listing, so the two judge a file alike. The text is moved
// out of the document, which must not be read again afterwards.
Result<Action, ProjectError> parse_action(loader::Document&& document) {
    return action::parse_action_from_content(record_file::path_text(document.path),
                                             document.file_name, std::move(document.text));
}

// A pipeline that parses but carries a load_error still counts as parsed here, so reads return it
// with its error; only check_record_text turns it away.
Result<Pipeline, ProjectError> parse_pipeline(loader::Document&& document) {
    return pipeline::parse_pipeline_from_content(record_file::path_text(document.path),
                                                 document.file_name, std::move(document.text));
}

// The record "{folder}/{name}.md" parsed, or none when the name is refused, the file is missing,
// is not a regular file or does not parse.
template <class Parse>
auto get_record(const ProjectDir& root, std::string_view folder, std::string_view name, Parse parse)
    -> std::optional<typename std::invoke_result_t<Parse, loader::Document&&>::value_type> {
    // sanitize_path_component yields a message when it refuses a name and nothing when it accepts
    // it. The test comes before the name is joined to the folder, so "x/../broken" never reaches
    // the disk.
    if (sanitize_path_component(name)) return std::nullopt;
    std::optional<loader::Document> document =
        loader::read_document(root, folder, std::string(name) + ".md");
    if (!document) return std::nullopt;
    auto parsed = parse(std::move(*document));
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

// Adds the ending whatever the name holds: "task" gives "task.md" and "task.md" gives
// "task.md.md".
std::string file_name_of(std::string_view name) { return std::string(name) + ".md"; }

// Pipeline leaves the switch and takes the last return, so a RecordKind added without its own case
// would be locked as a pipeline.
LockedKind locked_kind(RecordKind kind) {
    switch (kind) {
        case RecordKind::Template:
            return LockedKind::Template;
        case RecordKind::Action:
            return LockedKind::Action;
        case RecordKind::Pipeline:
            break;
    }
    return LockedKind::Pipeline;
}

// The lock handed to a change of a record of `kind`; a lock of anything else is a caller's
// mistake and changes nothing.
Result<const FileRecordLock*, std::string> lock_of_kind(const RecordLock& lock, LockedKind kind) {
    const FileRecordLock* file = FileRecordLock::of(lock, kind);
    if (file == nullptr) return err(std::string("The record's lock is not held."));
    return file;
}

// Writes the text over the locked record's file, which must still be there: a record that some
// other program removed is not made again.
StoreResult replace_locked(const FileRecordLock& lock, std::string_view content) {
    if (!file_io::entry_type(lock.dir(), lock.file_name()).ok()) return err(lock.not_found());
    auto written = file_io::write_file(lock.dir(), lock.file_name(), content);
    if (written.ok()) return Ok{};
    // A link found under the name gets the platform's own wording in place of the system's text
    // for this error.
    if (written.error() == std::errc::too_many_symbolic_link_levels) {
        return err(write_failure(lock.path(), platform::IS_A_SYMBOLIC_LINK));
    }
    return err(write_failure(lock.path(), written.error().message()));
}

// Unlinks by name in the folder the lock holds open, so no path is resolved again. With flags of
// 0, unlinkat does not remove a directory. A file that is already gone is reported as not found,
// not as success.
StoreResult remove_locked(const FileRecordLock& lock) {
    if (::unlinkat(lock.dir(), lock.file_name().c_str(), 0) == 0) return Ok{};
    if (errno == ENOENT) return err(lock.not_found());
    return err(platform::system_message(errno));
}

// The text a record file of `kind` may hold: one that the store reads back as a record of that
// kind (a pipeline must be valid too), so that what is saved never vanishes from the store; else
// the reader's error.
StoreResult check_record_text(RecordKind kind, const stdfs::path& project_dir,
                              std::string_view name, std::string_view content) {
    const std::string file_name = file_name_of(name);
    // The path is only handed to the action and pipeline readers; nothing is opened here, so the
    // check works for a record that does not exist yet.
    const std::string path = record_file::path_text(
        project_dir / RECORD_FOLDERS[static_cast<std::size_t>(kind)].folder / file_name);
    switch (kind) {
        case RecordKind::Template: {
            auto parsed = template_::parse_template_from_content(file_name, std::string(content));
            if (!parsed.ok()) return err(parsed.error().message());
            return Ok{};
        }
        case RecordKind::Action: {
            auto parsed = action::parse_action_from_content(path, file_name, std::string(content));
            if (!parsed.ok()) return err(parsed.error().message());
            return Ok{};
        }
        case RecordKind::Pipeline:
            break;
    }
    auto parsed = pipeline::parse_pipeline_from_content(path, file_name, std::string(content));
    if (!parsed.ok()) return err(parsed.error().message());
    // The pipeline reader can succeed and still leave a load_error, so a good parse alone is not
    // enough for saving.
    if (parsed->load_error) return err(*parsed->load_error);
    return Ok{};
}

// Checks the text (check_record_text), then writes it over the locked record of `kind`.
StoreResult save_locked(const RecordLock& lock, RecordKind kind, const stdfs::path& project_dir,
                        std::string_view content) {
    const FileRecordLock& file = *TRY(lock_of_kind(lock, locked_kind(kind)));
    // The name comes from the lock and not from the caller, so the text is checked against the
    // record that will be written: "task.md" gives "task", and the check adds the ending again. A
    // refusal returns before the file is touched.
    TRY(check_record_text(kind, project_dir, record_file::strip_md_once(file.file_name()),
                          content));
    return replace_locked(file, content);
}

// Renames the locked record's file to "{new_name}.md" in its folder in one step, never over another
// entry: a rename killed at any moment leaves the record under its old name or its new one. Where
// a directory ignores letter case, a new name that differs in case alone is the record's own file,
// which only a plain rename can give its new spelling.
StoreResult rename_locked(const FileRecordLock& lock, std::string_view kind,
                          std::string_view new_name) {
    if (auto refusal = sanitize_path_component(new_name)) return err(std::move(*refusal));
    const int fd = lock.dir();
    const std::string& old_file = lock.file_name();
    const std::string new_file = file_name_of(new_name);
    // Comes before the test for an unchanged name, so renaming a vanished record to its own name
    // still says that it was not found.
    if (!file_io::entry_type(fd, old_file).ok()) return err(lock.not_found());
    if (new_file == old_file) return Ok{};
    const std::string old_name = record_file::strip_md_once(old_file);
    // For "Task" to "task" both sides lower to "task", and same_file then tells whether the two
    // spellings reach one file. If they do not, as where the directory tells case apart, the
    // one-step rename runs and an existing "task.md" is reported as taken.
    const bool case_only = unicode::to_lower(old_name) == unicode::to_lower(new_name);
    auto renamed = case_only && file_io::same_file(fd, old_file, new_file)
                       ? file_io::rename_same_file(fd, old_file, new_file)
                       : file_io::rename_in_one_step(fd, old_file, new_file);
    if (renamed.ok()) return Ok{};
    if (renamed.error() == std::errc::file_exists) {
        return err(std::string(kind) + " '" + std::string(new_name) + "' already exists.");
    }
    return err(renamed.error().message());
}

}  // namespace

// A refused name, a missing file and one that does not parse all give nullopt; record_file_exists
// tells whether a file is there.
std::optional<Action> FsProjectProvider::get_action(std::string_view name) const {
    return get_record(m_root, "actions", name, parse_action);
}

std::vector<Action> FsProjectProvider::list_actions() const {
    return sorted(loader::parse_documents(m_root, "actions", parse_action),
                  [](const Action& action) -> const std::string& { return action.name; });
}

StoreResult FsProjectProvider::save_action_raw(const RecordLock& lock,
                                               std::string_view content) const {
    return save_locked(lock, RecordKind::Action, m_root.path(), content);
}

StoreResult FsProjectProvider::delete_action(const RecordLock& lock) const {
    return remove_locked(*TRY(lock_of_kind(lock, LockedKind::Action)));
}

// The lock keeps the old file name after a rename, so a new lock is needed to change the record
// under its new name.
StoreResult FsProjectProvider::rename_action(const RecordLock& lock,
                                             std::string_view new_name) const {
    return rename_locked(*TRY(lock_of_kind(lock, LockedKind::Action)), "Action", new_name);
}

// Can return a pipeline whose load_error is set, so a caller must look at that field before
// relying on the rest.
std::optional<Pipeline> FsProjectProvider::get_pipeline(std::string_view pipeline_id) const {
    return get_record(m_root, "pipelines", pipeline_id, parse_pipeline);
}

// Sorted by id, where actions are sorted by name.
std::vector<Pipeline> FsProjectProvider::list_pipelines() const {
    return sorted(loader::parse_documents(m_root, "pipelines", parse_pipeline),
                  [](const Pipeline& pipeline) -> const std::string& { return pipeline.id; });
}

StoreResult FsProjectProvider::save_pipeline_raw(const RecordLock& lock,
                                                 std::string_view content) const {
    return save_locked(lock, RecordKind::Pipeline, m_root.path(), content);
}

StoreResult FsProjectProvider::delete_pipeline(const RecordLock& lock) const {
    return remove_locked(*TRY(lock_of_kind(lock, LockedKind::Pipeline)));
}

StoreResult FsProjectProvider::rename_pipeline(const RecordLock& lock,
                                               std::string_view new_id) const {
    return rename_locked(*TRY(lock_of_kind(lock, LockedKind::Pipeline)), "Pipeline", new_id);
}

StoreResult FsProjectProvider::save_template_raw(const RecordLock& lock,
                                                 std::string_view content) const {
    return save_locked(lock, RecordKind::Template, m_root.path(), content);
}

StoreResult FsProjectProvider::delete_template(const RecordLock& lock) const {
    return remove_locked(*TRY(lock_of_kind(lock, LockedKind::Template)));
}

// Artifact text is written without a check by any reader, unlike the other three kinds, which go
// through save_locked.
StoreResult FsProjectProvider::save_artifact_raw(const RecordLock& lock,
                                                 std::string_view content) const {
    return replace_locked(*TRY(lock_of_kind(lock, LockedKind::Artifact)), content);
}

StoreResult FsProjectProvider::delete_artifact(const RecordLock& lock) const {
    return remove_locked(*TRY(lock_of_kind(lock, LockedKind::Artifact)));
}

// An artifact is looked up by its id, since its folder is not fixed by its kind. A refused id is
// Failed; an id without a file is NotFound.
LockResult FsProjectProvider::lock_artifact(std::string_view artifact_id) const {
    if (auto refusal = sanitize_path_component(artifact_id)) {
        return err(LockError{LockError::Kind::Failed, std::move(*refusal)});
    }
    std::string not_found = FsError::artifact_not_found(std::string(artifact_id)).message();
    std::optional<std::string> file = discovery::find_artifact_file(m_root, artifact_id);
    if (!file) return err(LockError{LockError::Kind::NotFound, std::move(not_found)});
    // Splits at the last slash: "a/b/c.md" gives the folder "a/b" and the file "c.md". The path
    // must hold a slash, and the folder is a view into `file`, which outlives the call.
    const std::size_t slash = file->rfind('/');
    return FileRecordLock::take(m_root, LockedKind::Artifact,
                                std::string_view(*file).substr(0, slash), file->substr(slash + 1),
                                std::move(not_found));
}

// Looks only for an entry under the name and never parses it, so a file that get_action or
// get_pipeline cannot read still counts. A refused name or a folder that does not open gives
// false.
bool FsProjectProvider::record_file_exists(RecordKind kind, std::string_view name) const {
    if (sanitize_path_component(name)) return false;
    auto dir = m_root.open_directory(RECORD_FOLDERS[static_cast<std::size_t>(kind)].folder);
    return dir.ok() && file_io::entry_type(dir->get(), file_name_of(name)).ok();
}

LockResult FsProjectProvider::lock_record(RecordKind kind, std::string_view name) const {
    const RecordFolder& record = RECORD_FOLDERS[static_cast<std::size_t>(kind)];
    // Built before the name is checked but used only as the NotFound text, which the lock also
    // keeps for later changes that find the file gone.
    std::string not_found = std::string(record.kind) + " '" + std::string(name) + "' not found.";
    if (auto refusal = sanitize_path_component(name)) {
        return err(LockError{LockError::Kind::Failed, std::move(*refusal)});
    }
    return FileRecordLock::take(m_root, locked_kind(kind), record.folder, file_name_of(name),
                                std::move(not_found));
}

// Takes no lock: the exclusive creation decides whether the name is free, so of two creates racing
// for one name a single one succeeds.
CreateResult FsProjectProvider::create_record_raw(RecordKind kind, std::string_view name,
                                                  std::string_view content) const {
    const RecordFolder& record = RECORD_FOLDERS[static_cast<std::size_t>(kind)];
    const auto failed = [](std::string message) {
        return err(CreateError{CreateError::Kind::Failed, std::move(message)});
    };
    if (auto refusal = sanitize_path_component(name)) return failed(std::move(*refusal));
    // Name and text are checked before any folder is made, so a refused create leaves nothing on
    // the disk.
    if (auto checked = check_record_text(kind, m_root.path(), name, content); !checked.ok()) {
        return failed(std::move(checked).error());
    }
    const std::string file_name = file_name_of(name);
    const std::string relative = std::string(record.folder) + "/" + file_name;
    auto directory = m_root.make_directories(record.folder);
    if (!directory.ok()) return failed(m_root.write_failure(relative, directory.error()));
    auto created = file_io::create_file_exclusive(directory->fd(), file_name, content);
    if (created.ok()) return Ok{};
    // Runs only after a failed creation, for the folders that make_directories had to add. The
    // error to report is already held in `created`, so this step cannot change it.
    directory->remove_made();
    // A taken name has its own kind so that a caller can tell it from other failures. It also
    // covers a file that does not parse as a record, since no content is looked at.
    if (created.error() == std::errc::file_exists) {
        return err(
            CreateError{CreateError::Kind::NameTaken,
                        std::string(record.kind) + " '" + std::string(name) + "' already exists."});
    }
    return failed(m_root.write_failure(relative, created.error()));
}

}  // namespace tarvic::fs
