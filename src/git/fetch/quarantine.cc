// The quarantine's backend offers libgit2's object database one thing, writing a pack, which it
// does with an indexer of this program's (git/fetch/pack_indexer.h) into the quarantine's pack
// folder; it is asked first, and reads never reach it.
#include "git/fetch/quarantine.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "git/fetch/pack_indexer.h"
#include "git/handles.h"
#include "git/objects/loose_backend.h"
#include "git/objects/shallow_commits.h"
#include "git/repo.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/new_file.h"

namespace tarvic::git {

struct Quarantine::State {
    // The repository's objects folder.
    std::filesystem::path objects;
    // The objects of a shallow clone as they are stored, for the bases a thin pack leaves out:
    // the repository's own handle reads the commits its history is cut at without their
    // parents, and a base so read would neither make its delta nor be the object it names.
    // None for any other repository, whose own database reads them as stored.
    RepositoryPtr stored;
    std::unique_ptr<git_odb, void (*)(git_odb*)> stored_odb{nullptr, git_odb_free};
    // How the bases added are deflated: as git's index-pack deflates them.
    int compression = 1;
    std::mutex mutex;
    // Made with the first pack.
    std::optional<std::filesystem::path> folder;
    std::string pack_folder;
    std::optional<WriteFailure> failure;
};

namespace {

namespace stdfs = std::filesystem;

// Above every backend libgit2 adds (its packs: 2, its loose objects: 1) and the strict loose
// reader (2), so that a pack is written here and nowhere else.
constexpr int QUARANTINE_PRIORITY = 3;

using State = Quarantine::State;

struct Backend {
    git_odb_backend parent;
    std::shared_ptr<State> state;
};

struct Writer {
    git_odb_writepack parent;
    std::unique_ptr<PackIndexer> indexer;
    // Why the writer could not start, where it could not: every write fails with it.
    std::optional<GitError> refusal;
    std::shared_ptr<State> state;
};

Writer& writer_of(git_odb_writepack* parent) { return *reinterpret_cast<Writer*>(parent); }

// The regular files of `folder`; none where it cannot be read.
std::vector<stdfs::path> files_of(const stdfs::path& folder) {
    std::vector<stdfs::path> files;
    std::error_code error;
    for (stdfs::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path());
    }
    return files;
}

void keep_failure(State& state, std::optional<Quarantine::WriteFailure> failure) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.failure) state.failure = std::move(failure);
}

// The indexer's failure kept (but for the fetch's own stop) and set as libgit2's error.
int note_failure(State& state, const IndexFailure& failure) {
    switch (failure.kind) {
        case IndexFailure::Kind::Stopped:
            if (git_error_last() == nullptr) {
                git_error_set_str(GIT_ERROR_CALLBACK, failure.text.c_str());
            }
            return failure.code;
        case IndexFailure::Kind::Damage:
            keep_failure(state, Quarantine::WriteFailure{true, failure.text});
            git_error_set_str(GIT_ERROR_INDEXER, failure.text.c_str());
            return GIT_ERROR;
        case IndexFailure::Kind::Here:
            break;
    }
    keep_failure(state, Quarantine::WriteFailure{false, failure.text});
    git_error_set_str(GIT_ERROR_OS, failure.text.c_str());
    return GIT_ERROR;
}

// The failure that kept the writer from starting, set again for each write.
int refused(const GitError& refusal) {
    git_error_set_str(refusal.klass, refusal.message.c_str());
    return refusal.code;
}

int writer_append(git_odb_writepack* parent, const void* data, size_t size,
                  git_indexer_progress* stats) {
    Writer& writer = writer_of(parent);
    if (writer.refusal) return refused(*writer.refusal);
    auto appended = writer.indexer->append({static_cast<const char*>(data), size}, *stats);
    return appended.ok() ? 0 : note_failure(*writer.state, appended.error());
}

int writer_commit(git_odb_writepack* parent, git_indexer_progress* stats) {
    Writer& writer = writer_of(parent);
    if (writer.refusal) return refused(*writer.refusal);
    auto committed = writer.indexer->commit(*stats);
    return committed.ok() ? 0 : note_failure(*writer.state, committed.error());
}

void writer_free(git_odb_writepack* parent) { delete &writer_of(parent); }

GitError os_failure(const std::string& what, const std::error_code& error) {
    return GitError{GIT_ERROR, GIT_ERROR_OS, what + ": " + error.message()};
}

// The quarantine's folder and its pack folder, made where they are not yet; libgit2's error set
// where they cannot be.
int make_folder(State& state) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.folder) return 0;
    const std::string pattern = (state.objects / "tmp_objdir-incoming-XXXXXX").string();
    std::string folder = pattern;
    std::optional<GitError> failure;
    std::error_code error;
    if (::mkdtemp(folder.data()) == nullptr) {
        failure = os_failure("failed to make the folder '" + pattern + "'", platform::last_error());
    } else if (!stdfs::create_directory(folder + "/pack", error)) {
        failure = os_failure("failed to make the folder '" + folder + "/pack'", error);
        stdfs::remove_all(folder, error);
    }
    if (failure) {
        git_error_set_str(failure->klass, failure->message.c_str());
        return GIT_ERROR;
    }
    state.folder = folder;
    state.pack_folder = folder + "/pack";
    return 0;
}

// libgit2 asks the next backend for a writer where one fails to give it, and its own pack
// backend writes into the pack folder: a writer is always given, one that fails every write
// where it cannot start.
int backend_writepack(git_odb_writepack** out, git_odb_backend* parent, git_odb* odb,
                      git_indexer_progress_cb progress, void* payload) {
    const Backend& backend = *reinterpret_cast<Backend*>(parent);
    auto writer = std::make_unique<Writer>();
    if (make_folder(*backend.state) < 0) {
        writer->refusal = last_error(GIT_ERROR);
    } else {
        PackIndexer::Options options;
        options.progress = progress;
        options.payload = payload;
        options.compression = backend.state->compression;
        // The whole database is the indexer's, for the bases a thin pack leaves out, read as
        // stored.
        git_odb* bases = backend.state->stored_odb ? backend.state->stored_odb.get() : odb;
        auto indexer = PackIndexer::open(backend.state->pack_folder, bases, options);
        if (indexer.ok()) {
            writer->indexer = std::move(*indexer);
        } else {
            writer->refusal = GitError{GIT_ERROR, GIT_ERROR_OS, indexer.error().text};
        }
    }
    if (writer->refusal) {
        keep_failure(*backend.state, Quarantine::WriteFailure{false, writer->refusal->message});
    }
    writer->parent.backend = parent;
    writer->parent.append = writer_append;
    writer->parent.commit = writer_commit;
    writer->parent.free = writer_free;
    writer->state = backend.state;
    *out = &writer.release()->parent;
    return 0;
}

void backend_free(git_odb_backend* parent) { delete reinterpret_cast<Backend*>(parent); }

// The file's data and size on the disk.
Result<void, std::error_code> sync_file(const stdfs::path& path) {
    auto file = platform::open_fd(path, O_RDONLY);
    if (!file.ok()) return err(file.error());
    if (::fsync(file->get()) != 0) return err(platform::last_error());
    return Ok{};
}

// The files a move out of the quarantine placed, last first, back where they were, or removed
// where they cannot go back: no pack stays that the fetch refused, nor one without its index.
void take_back(const std::vector<std::pair<stdfs::path, stdfs::path>>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code error;
        stdfs::rename(it->second, it->first, error);
        if (error) stdfs::remove(it->second, error);
    }
}

// git's level for what index-pack deflates: core.compression, else zlib's fastest.
int compression_of(git_repository* repository) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) < 0) {
        git_error_clear();
        return Z_BEST_SPEED;
    }
    const ConfigPtr config(raw);
    std::int32_t level = Z_BEST_SPEED;
    if (git_config_get_int32(&level, config.get(), "core.compression") < 0 ||
        level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
        level = Z_BEST_SPEED;
    }
    git_error_clear();
    return level;
}

// The handle on `repository` that reads its objects as stored, where it is a shallow clone.
int open_stored(State& state, git_repository* repository) {
    if (shallow_commits(repository).empty()) return 0;
    git_repository* raw = nullptr;
    int code = open_repository_handle(&raw, git_repository_path(repository),
                                      GIT_REPOSITORY_OPEN_NO_SEARCH, ShallowCommits::AsStored);
    if (code < 0) return code;
    state.stored.reset(raw);
    git_odb* odb = nullptr;
    code = git_repository_odb(&odb, raw);
    if (code == 0) state.stored_odb.reset(odb);
    return code;
}

}  // namespace

Result<std::unique_ptr<Quarantine>, GitError> Quarantine::open(git_repository* repository) {
    auto state = std::make_shared<State>();
    state->objects = objects_folder(repository);
    state->compression = compression_of(repository);
    int code = open_stored(*state, repository);
    if (code < 0) return err(last_error(code));
    std::unique_ptr<Quarantine> quarantine(new Quarantine(state));
    git_odb* raw = nullptr;
    code = git_repository_odb(&raw, repository);
    if (code < 0) return err(last_error(code));
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    auto backend = std::make_unique<Backend>();
    git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION);
    backend->parent.writepack = backend_writepack;
    backend->parent.free = backend_free;
    backend->state = state;
    code = git_odb_add_backend(odb.get(), &backend->parent, QUARANTINE_PRIORITY);
    if (code < 0) return err(last_error(code));
    (void)backend.release();  // owned by the object database now
    return quarantine;
}

Quarantine::~Quarantine() {
    std::error_code ignored;
    if (const auto made = folder()) stdfs::remove_all(*made, ignored);
}

std::optional<std::filesystem::path> Quarantine::folder() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->folder;
}

std::optional<Quarantine::WriteFailure> Quarantine::write_failure() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->failure;
}

Result<void, GitError> Quarantine::move_in() {
    if (!folder()) return Ok{};
    const stdfs::path packs = m_state->objects / "pack";
    std::error_code error;
    const bool made = stdfs::create_directories(packs, error);
    // Packs before their indexes: a pack is seen once its index is there.
    const std::vector<stdfs::path> files = files_of(m_state->pack_folder);
    std::vector<stdfs::path> arrived;
    for (const std::string_view kind : {".pack", ".idx"}) {
        for (const stdfs::path& file : files) {
            if (file.extension() == kind) arrived.push_back(file);
        }
    }
    // On the disk before a reference can name what they hold, as git syncs a pack and its index:
    // the files, then the folder once they are in it.
    for (const stdfs::path& file : arrived) {
        if (auto synced = sync_file(file); !synced.ok()) {
            return err(os_failure("failed to sync '" + file.string() + "'", synced.error()));
        }
    }
    std::vector<std::pair<stdfs::path, stdfs::path>> moved;
    for (const stdfs::path& from : arrived) {
        const stdfs::path to = packs / from.filename();
        // Never over a file of that name: one held already is kept as it is.
        auto placed = platform::rename_no_replace(AT_FDCWD, from.string(), to.string());
        if (placed.ok()) {
            moved.emplace_back(from, to);
        } else if (placed.error() != std::errc::file_exists) {
            take_back(moved);
            return err(os_failure("failed to move '" + from.string() + "'", placed.error()));
        }
    }
    if (moved.empty()) return Ok{};
    // The pack folder holds their names, and the objects folder the pack folder's where it was
    // made here.
    std::vector<stdfs::path> named = {moved.front().second};
    if (made) named.push_back(packs);
    for (const stdfs::path& name : named) {
        if (auto synced = platform::sync_folder_of(AT_FDCWD, name.string()); !synced.ok()) {
            take_back(moved);
            return err(os_failure("failed to sync the folder '" + name.parent_path().string() + "'",
                                  synced.error()));
        }
    }
    return Ok{};
}

}  // namespace tarvic::git
