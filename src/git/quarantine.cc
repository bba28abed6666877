// The quarantine's backend offers libgit2's object database one thing, writing a pack, which it
// does as libgit2's own pack backend does (an indexer over the pack folder), only into the
// quarantine; it is asked first, and reads never reach it.
#include "git/quarantine.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <stdlib.h>

#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "git/mapped_file.h"
#include "git/pack_stream.h"
#include "platform/error.h"

namespace tarvic::git {

struct Quarantine::State {
    // The repository's objects folder.
    std::filesystem::path objects;
    std::mutex mutex;
    // Made with the first pack.
    std::optional<std::filesystem::path> folder;
    std::string pack_folder;
    std::optional<std::string> inflate_failure;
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
    git_indexer* indexer = nullptr;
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

// The pack being written: the one file of the pack folder that is neither a pack nor an index.
std::optional<stdfs::path> pack_being_written(const State& state) {
    for (const stdfs::path& path : files_of(state.pack_folder)) {
        if (path.extension() != ".pack" && path.extension() != ".idx") return path;
    }
    return std::nullopt;
}

// Where the indexer failed on data that does not inflate: the reason zlib gave, found again in
// what was written, libgit2's own words where it is not found.
void note_failure(State& state) {
    const git_error* error = git_error_last();
    if (error == nullptr || error->klass != GIT_ERROR_ZLIB) return;
    std::string reason = error->message != nullptr ? error->message : "";
    if (const auto written = pack_being_written(state)) {
        if (const auto mapped = MappedFile::open(*written)) {
            const std::string_view bytes(reinterpret_cast<const char*>(mapped->data()),
                                         mapped->size());
            if (auto found = first_inflate_failure(bytes)) reason = std::move(*found);
        }
    }
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.inflate_failure) state.inflate_failure = std::move(reason);
}

int writer_append(git_odb_writepack* parent, const void* data, size_t size,
                  git_indexer_progress* stats) {
    Writer& writer = writer_of(parent);
    const int code = git_indexer_append(writer.indexer, data, size, stats);
    if (code < 0) note_failure(*writer.state);
    return code;
}

int writer_commit(git_odb_writepack* parent, git_indexer_progress* stats) {
    Writer& writer = writer_of(parent);
    const int code = git_indexer_commit(writer.indexer, stats);
    if (code < 0) note_failure(*writer.state);
    return code;
}

void writer_free(git_odb_writepack* parent) {
    Writer& writer = writer_of(parent);
    git_indexer_free(writer.indexer);
    delete &writer;
}

GitError os_failure(const std::string& what, const std::error_code& error) {
    return GitError{GIT_ERROR, GIT_ERROR_OS, what + ": " + error.message()};
}

// The quarantine's folder and its pack folder, made where they are not yet; libgit2's error set
// where they cannot be.
int make_folder(State& state) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.folder) return 0;
    std::string folder = (state.objects / "tmp_objdir-incoming-XXXXXX").string();
    std::optional<GitError> failure;
    std::error_code error;
    if (::mkdtemp(folder.data()) == nullptr) {
        failure = os_failure("failed to make the folder '" + folder + "'", platform::last_error());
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

int backend_writepack(git_odb_writepack** out, git_odb_backend* parent, git_odb* odb,
                      git_indexer_progress_cb progress, void* payload) {
    const Backend& backend = *reinterpret_cast<Backend*>(parent);
    if (const int made = make_folder(*backend.state); made < 0) return made;
    git_indexer_options options;
    git_indexer_options_init(&options, GIT_INDEXER_OPTIONS_VERSION);
    options.progress_cb = progress;
    options.progress_cb_payload = payload;
    auto writer = std::make_unique<Writer>();
    // The whole database is the indexer's, for the bases a thin pack leaves out.
    const int code =
        git_indexer_new(&writer->indexer, backend.state->pack_folder.c_str(), 0, odb, &options);
    if (code < 0) return code;
    writer->parent.backend = parent;
    writer->parent.append = writer_append;
    writer->parent.commit = writer_commit;
    writer->parent.free = writer_free;
    writer->state = backend.state;
    *out = &writer.release()->parent;
    return 0;
}

void backend_free(git_odb_backend* parent) { delete reinterpret_cast<Backend*>(parent); }

}  // namespace

Result<std::unique_ptr<Quarantine>, GitError> Quarantine::open(git_repository* repository) {
    const char* common = git_repository_commondir(repository);
    auto state = std::make_shared<State>();
    state->objects = stdfs::path(common != nullptr ? common : "") / "objects";
    std::unique_ptr<Quarantine> quarantine(new Quarantine(state));
    git_odb* raw = nullptr;
    int code = git_repository_odb(&raw, repository);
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

std::optional<std::string> Quarantine::inflate_failure() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->inflate_failure;
}

Result<void, GitError> Quarantine::move_in() {
    if (!folder()) return Ok{};
    const stdfs::path packs = m_state->objects / "pack";
    std::error_code error;
    stdfs::create_directories(packs, error);
    const std::vector<stdfs::path> arrived = files_of(m_state->pack_folder);
    for (const std::string_view kind : {".pack", ".idx"}) {
        for (const stdfs::path& from : arrived) {
            if (from.extension() != kind) continue;
            const stdfs::path to = packs / from.filename();
            if (stdfs::exists(to, error)) continue;
            stdfs::rename(from, to, error);
            if (error) return err(os_failure("failed to move '" + from.string() + "'", error));
        }
    }
    return Ok{};
}

}  // namespace tarvic::git
