// ProjectProvider: the store through which everything outside the storage layer reaches the
// records of one project.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.h"
#include "base/result.h"
#include "core/query.h"
#include "core/types/artifact.h"
#include "core/types/pipeline.h"
#include "core/types/project/action.h"
#include "core/types/project/project.h"
#include "core/types/project/template.h"
#include "core/types/project/user.h"

namespace tarvic {

// Changes return nothing, or one fixed message text per case that callers show or wrap.
using StoreResult = Result<void, std::string>;

// The records kept one file each in a folder of the project directory, named after the record.
enum class RecordKind { Template, Action, Pipeline };

// Why a create failed: the name is taken (by any entry, a file that does not read as a record
// included), or another failure with its message text.
struct CreateError {
    enum class Kind { NameTaken, Failed };
    Kind kind = Kind::Failed;
    std::string message;
};
using CreateResult = Result<void, CreateError>;

// Held by a writer of a record from its read of the record to the write of its new text (or its
// removal or renaming), so that writers of one record take turns and none writes back a text that
// misses another's change. Dropping it lets the next writer in. Readers take none. Every change
// of an existing record goes through the store with the record's lock in hand.
class RecordLock {
  public:
    virtual ~RecordLock() = default;
    // The record file's path as text, for messages.
    virtual const std::string& path() const = 0;
    // The record's text as it is now, as the record readers give it (a byte-order mark before
    // it left out); none when it can no longer be read.
    virtual std::optional<std::string> text() const = 0;
};

// Why a record's lock was not taken.
struct LockError {
    enum class Kind {
        // No such record (any more): another writer removed or renamed it first.
        NotFound,
        // Another writer held it too long: "Another tarvic command is writing {path}; try
        // again."
        Busy,
        // Any other failure, with the system's text.
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string message;
};
using LockResult = Result<std::unique_ptr<RecordLock>, LockError>;

// A store serves one project and is built per command or request. Every operation is const: no
// operation changes what the store holds in memory (templates and users stay as they were when it
// was built), while changes reach the documents on disk at once. Lookups give none also for a
// record that is there but unreadable; listings never fail and leave such records out. Pointers
// and references point into the store and live as long as it does.
class ProjectProvider {
  public:
    virtual ~ProjectProvider() = default;

    virtual const config::Project& get_project() const = 0;
    virtual const Template* get_template(std::string_view name) const = 0;
    virtual const User* get_user(std::string_view unique_id) const = 0;
    // In no defined order.
    virtual std::vector<const User*> list_users() const = 0;
    virtual std::vector<const Template*> list_templates() const = 0;
    virtual std::optional<Artifact> load_artifact(std::string_view artifact_id) const = 0;
    // Hands each artifact that matches the query to `visit`, one at a time and in the store's
    // own order (neither sorted nor paged), so that a caller keeps only what it needs of each.
    virtual void scan_artifacts(const ArtifactQuery& query,
                                const std::function<void(Artifact&&)>& visit) const = 0;
    // As scan_artifacts, with `prepare` applied to each matching artifact before it is visited.
    // A store that reads artifacts on several threads runs `prepare` there, so it must be safe to
    // call from several threads at once; `visit` still runs on the calling thread, in order.
    virtual void scan_prepared_artifacts(const ArtifactQuery& query,
                                         const std::function<void(Artifact&)>& prepare,
                                         const std::function<void(Artifact&&)>& visit) const;
    // The artifacts of scan_artifacts sorted by title, then paged by the query's offset and limit.
    std::vector<Artifact> search_artifacts(const ArtifactQuery& query) const;
    // Waits (for a bounded time) for the lock of the artifact's file, or of the named record's
    // file.
    virtual LockResult lock_artifact(std::string_view artifact_id) const = 0;
    virtual LockResult lock_record(RecordKind kind, std::string_view name) const = 0;
    // The raw operations store the whole document text exactly as given. Each changes the record
    // whose lock it is given (a lock of another kind of record is refused); a record that is gone
    // although its lock is held (removed by some other program) is not written back. A template,
    // action or pipeline text that the store would not read back as one (its front matter does
    // not parse, or does not read as the kind's) is refused with the reader's error, so that no
    // save makes a record vanish.
    virtual StoreResult save_artifact_raw(const RecordLock& lock,
                                          std::string_view content) const = 0;
    virtual StoreResult save_template_raw(const RecordLock& lock,
                                          std::string_view content) const = 0;
    virtual StoreResult delete_template(const RecordLock& lock) const = 0;
    virtual StoreResult delete_artifact(const RecordLock& lock) const = 0;
    // Fails when the artifact exists.
    virtual StoreResult create_artifact_raw(std::string_view artifact_type,
                                            std::string_view artifact_id,
                                            std::string_view content) const = 0;
    virtual std::optional<Action> get_action(std::string_view name) const = 0;
    // Sorted by name.
    virtual std::vector<Action> list_actions() const = 0;
    virtual StoreResult save_action_raw(const RecordLock& lock, std::string_view content) const = 0;
    virtual StoreResult delete_action(const RecordLock& lock) const = 0;
    // Never replaces a record of the new name.
    virtual StoreResult rename_action(const RecordLock& lock, std::string_view new_name) const = 0;
    virtual std::optional<Pipeline> get_pipeline(std::string_view pipeline_id) const = 0;
    // Sorted by id.
    virtual std::vector<Pipeline> list_pipelines() const = 0;
    // Also fails when the pipeline is invalid.
    virtual StoreResult save_pipeline_raw(const RecordLock& lock,
                                          std::string_view content) const = 0;
    virtual StoreResult delete_pipeline(const RecordLock& lock) const = 0;
    virtual StoreResult rename_pipeline(const RecordLock& lock, std::string_view new_id) const = 0;
    // Creates the record's file with the text, exclusively: when several processes create the same
    // name at once, one succeeds and every other gets NameTaken, and an existing file is never
    // replaced. The text is checked as the saves check it before anything is written.
    virtual CreateResult create_record_raw(RecordKind kind, std::string_view name,
                                           std::string_view content) const = 0;
    virtual std::string get_project_alias() const = 0;
    // Whether the record's file is there, readable as a record or not (false for a name the store
    // refuses), so that a create never replaces a file that failed to load. A store that keeps no
    // files has none.
    virtual bool record_file_exists(RecordKind kind, std::string_view name) const;
    // An id no artifact of the project has: see draw_free_artifact_id.
    virtual std::string generate_artifact_id() const;
};

// Draws candidates for the store's alias (asked once) until load_artifact finds none. An id whose
// file exists but does not parse counts as free; creating it then fails, since creation never
// replaces a file.
std::string draw_free_artifact_id(const ProjectProvider& store, RandomSource& random);

}  // namespace tarvic
