// libgit2 hashes an object a piece at a time only where it writes one through a stream: the
// stream here goes to an object database of its own whose one backend keeps nothing, so that only
// the hash is left. libgit2 goes on past its hash's last step failing, so the collision it found
// is taken from the error that step left.
#include "git/fetch/checked_object_hash.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include "git/errors.h"

namespace tarvic::git {
namespace {

// The one stream, kept for every object: libgit2 hands it back to free it, which keeps it.
struct DiscardingBackend {
    git_odb_backend parent;
    git_odb_stream stream;
};

int discard_bytes(git_odb_stream*, const char*, size_t) { return 0; }

int discard_object(git_odb_stream*, const git_oid*) {
    const git_error* error = git_error_last();
    return error != nullptr && error->klass == GIT_ERROR_SHA ? -1 : 0;
}

void keep_stream(git_odb_stream*) {}

int open_discarding(git_odb_stream** out, git_odb_backend* parent, git_object_size_t,
                    git_object_t) {
    auto* backend = reinterpret_cast<DiscardingBackend*>(parent);
    backend->stream = git_odb_stream{};
    backend->stream.backend = parent;
    backend->stream.mode = GIT_STREAM_WRONLY;
    backend->stream.write = discard_bytes;
    backend->stream.finalize_write = discard_object;
    backend->stream.free = keep_stream;
    *out = &backend->stream;
    return 0;
}

void free_discarding(git_odb_backend* parent) {
    delete reinterpret_cast<DiscardingBackend*>(parent);
}

}  // namespace

struct CheckedObjectHash::Database {
    std::unique_ptr<git_odb, void (*)(git_odb*)> odb{nullptr, git_odb_free};
    git_odb_stream* stream = nullptr;

    ~Database() { close(); }
    void close() {
        if (stream != nullptr) git_odb_stream_free(stream);
        stream = nullptr;
    }
};

std::unique_ptr<CheckedObjectHash> CheckedObjectHash::make() {
    ensure_initialized();
    auto database = std::make_unique<Database>();
    git_odb* raw = nullptr;
    if (git_odb_new(&raw) < 0) return nullptr;
    database->odb.reset(raw);
    auto backend = std::make_unique<DiscardingBackend>();
    git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION);
    backend->parent.writestream = open_discarding;
    backend->parent.free = free_discarding;
    if (git_odb_add_backend(database->odb.get(), &backend->parent, 1) < 0) return nullptr;
    (void)backend.release();  // the object database's now
    return std::unique_ptr<CheckedObjectHash>(new CheckedObjectHash(std::move(database)));
}

CheckedObjectHash::CheckedObjectHash(std::unique_ptr<Database> database)
    : m_database(std::move(database)) {}
CheckedObjectHash::~CheckedObjectHash() = default;

bool CheckedObjectHash::failed() {
    const git_error* error = git_error_last();
    m_collided = error != nullptr && error->klass == GIT_ERROR_SHA;
    m_failure = last_error(GIT_ERROR).message;
    m_database->close();
    return false;
}

bool CheckedObjectHash::start(int type, std::uint64_t size) {
    m_database->close();
    if (git_odb_open_wstream(&m_database->stream, m_database->odb.get(), size,
                             static_cast<git_object_t>(type)) < 0) {
        m_database->stream = nullptr;
        return failed();
    }
    return true;
}

bool CheckedObjectHash::update(std::string_view piece) {
    return git_odb_stream_write(m_database->stream, piece.data(), piece.size()) == 0 || failed();
}

std::optional<ObjectId> CheckedObjectHash::finish() {
    git_oid id;
    git_error_clear();
    if (git_odb_stream_finalize_write(&id, m_database->stream) < 0) {
        failed();
        return std::nullopt;
    }
    m_database->close();
    return ObjectId::from(id);
}

std::optional<ObjectId> CheckedObjectHash::of(int type, std::string_view bytes) {
    if (!start(type, bytes.size()) || !update(bytes)) return std::nullopt;
    return finish();
}

}  // namespace tarvic::git
