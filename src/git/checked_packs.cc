// A backend around libgit2's own pack backend of one objects folder: lookups that find nothing or
// only ask whether an object is there pass through; every object read is hashed against its id,
// and a failure of the pack's data becomes the object's damage, its reason found in the pack
// (git/packed_objects.h).
#include "git/checked_packs.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <memory>
#include <string>

#include "git/damage_watch.h"
#include "git/errors.h"
#include "git/loose_backend.h"
#include "git/packed_objects.h"

namespace tarvic::git {
namespace {

// Above libgit2's own pack reader (2), which this one is asked before.
constexpr int CHECKED_PRIORITY = 3;

struct CheckedPacks {
    git_odb_backend parent;
    git_odb_backend* inner = nullptr;
    // The objects folder whose packs it reads.
    std::filesystem::path objects;
    // The repository a damaged object's text names.
    std::string repository;
};

CheckedPacks& backend_of(git_odb_backend* parent) {
    return *reinterpret_cast<CheckedPacks*>(parent);
}

int damaged(const CheckedPacks& backend, const git_oid* id, const std::string& reason) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_fmt(hex, id);
    const std::string message = damaged_object_message(hex, reason);
    DamageWatch::note(backend.repository, message);
    git_error_set_str(GIT_ERROR_ODB, message.c_str());
    return GIT_ERROR;
}

// What a failed read of the inner backend means: an object it does not hold passes on to the
// other backends; what fails for want of memory, a lock or a file that cannot be opened stays
// libgit2's; any other failure is the object's damage, named in this program's words (libgit2's
// reader fails on data running into the pack's end without setting an error).
int failed(const CheckedPacks& backend, const git_oid* id, int code) {
    if (code == GIT_ENOTFOUND || code == GIT_PASSTHROUGH) return code;
    const git_error* error = git_error_last();
    if (error != nullptr && (error->klass == GIT_ERROR_NOMEMORY || error->klass == GIT_ERROR_OS ||
                             error->klass == GIT_ERROR_THREAD)) {
        return code;
    }
    return damaged(backend, id, packed_object_damage(backend.objects, ObjectId::from(*id)));
}

// Keeps an object read only where it is the object `id` names.
int checked(const CheckedPacks& backend, const git_oid* id, void** data, std::size_t size,
            git_object_t type) {
    git_oid made;
    if (git_odb_hash(&made, *data, size, type) == 0 && git_oid_equal(&made, id)) return 0;
    git_odb_backend_data_free(backend.inner, *data);
    *data = nullptr;
    return damaged(backend, id, "its content does not match its id");
}

int read_object(void** data, std::size_t* size, git_object_t* type, git_odb_backend* parent,
                const git_oid* id) {
    const CheckedPacks& backend = backend_of(parent);
    // An error an earlier look-up left is not this read's: libgit2's reader may fail silently.
    git_error_clear();
    const int code = backend.inner->read(data, size, type, backend.inner, id);
    if (code < 0) return failed(backend, id, code);
    return checked(backend, id, data, *size, *type);
}

int read_prefix(git_oid* out, void** data, std::size_t* size, git_object_t* type,
                git_odb_backend* parent, const git_oid* prefix, std::size_t length) {
    const CheckedPacks& backend = backend_of(parent);
    git_error_clear();
    const int code =
        backend.inner->read_prefix(out, data, size, type, backend.inner, prefix, length);
    if (code < 0) return code == GIT_EAMBIGUOUS ? code : failed(backend, prefix, code);
    return checked(backend, out, data, *size, *type);
}

int read_header(std::size_t* size, git_object_t* type, git_odb_backend* parent, const git_oid* id) {
    const CheckedPacks& backend = backend_of(parent);
    git_error_clear();
    const int code = backend.inner->read_header(size, type, backend.inner, id);
    return code < 0 ? failed(backend, id, code) : code;
}

int exists(git_odb_backend* parent, const git_oid* id) {
    git_odb_backend* inner = backend_of(parent).inner;
    return inner->exists(inner, id);
}

int exists_prefix(git_oid* out, git_odb_backend* parent, const git_oid* prefix,
                  std::size_t length) {
    git_odb_backend* inner = backend_of(parent).inner;
    return inner->exists_prefix(out, inner, prefix, length);
}

int refresh(git_odb_backend* parent) {
    git_odb_backend* inner = backend_of(parent).inner;
    return inner->refresh(inner);
}

int for_each(git_odb_backend* parent, git_odb_foreach_cb visit, void* payload) {
    git_odb_backend* inner = backend_of(parent).inner;
    return inner->foreach (inner, visit, payload);
}

void free_backend(git_odb_backend* parent) {
    CheckedPacks* backend = &backend_of(parent);
    backend->inner->free(backend->inner);
    delete backend;
}

// The checked reader of the packs of `objects`; null with libgit2's error set where libgit2's
// pack backend cannot be made.
git_odb_backend* make_backend(const std::filesystem::path& objects, const std::string& named) {
    git_odb_backend* inner = nullptr;
    if (git_odb_backend_pack(&inner, objects.c_str()) < 0) return nullptr;
    auto backend = std::make_unique<CheckedPacks>();
    git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION);
    backend->inner = inner;
    backend->objects = objects;
    backend->repository = named;
    backend->parent.read = read_object;
    backend->parent.read_prefix = read_prefix;
    backend->parent.read_header = read_header;
    backend->parent.exists = exists;
    backend->parent.exists_prefix = exists_prefix;
    backend->parent.refresh = refresh;
    backend->parent.foreach = for_each;
    backend->parent.free = free_backend;
    return &backend.release()->parent;
}

}  // namespace

int install_checked_packs(git_repository* repository) {
    git_odb* raw = nullptr;
    const int code = git_repository_odb(&raw, repository);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    const char* common = git_repository_commondir(repository);
    const std::string named = damage_name(repository);
    return add_for_each_object_folder(
        odb.get(), std::filesystem::path(common != nullptr ? common : "") / "objects",
        CHECKED_PRIORITY,
        [&](const std::filesystem::path& objects) { return make_backend(objects, named); });
}

}  // namespace tarvic::git
