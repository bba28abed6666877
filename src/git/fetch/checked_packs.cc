// A backend beside libgit2's own pack backend of one objects folder: what a pack lists is made by
// the folder's PackedObjects and hashed against its id, its failure named as the object's damage;
// what no pack lists passes on to the other backends, and the look-ups by a prefix and the
// listing of every object are libgit2's.
#include "git/fetch/checked_packs.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "git/errors.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/packed_objects.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

// Above libgit2's own pack reader (2), which this one is asked before.
constexpr int CHECKED_PRIORITY = 3;

struct CheckedPacks {
    git_odb_backend parent;
    git_odb_backend* inner = nullptr;
    std::shared_ptr<PackedObjects> packs;
    // The repository a damaged object's text names.
    std::string repository;
};

CheckedPacks& backend_of(git_odb_backend* parent) {
    return *reinterpret_cast<CheckedPacks*>(parent);
}

int damaged(const CheckedPacks& backend, const ObjectId& id, const std::string& reason) {
    const std::string message = damaged_object_message(id.hex(), reason);
    DamageWatch::note(backend.repository, message);
    git_error_set_str(GIT_ERROR_ODB, message.c_str());
    return GIT_ERROR;
}

// The object `id` made from the packs: GIT_ENOTFOUND where no pack lists it (for the other
// backends to find), its damage where it cannot be made, libgit2's "out of memory" where it is
// larger than memory allows (no exception crosses libgit2's frames).
int made(CheckedPacks& backend, const ObjectId& id, PackedObjects::Object& object) {
    try {
        const auto at = backend.packs->locate(id);
        if (!at) return GIT_ENOTFOUND;
        auto read = backend.packs->read_at(*at, id);
        if (!read) return damaged(backend, id, backend.packs->damage_of(id));
        object = std::move(*read);
        return 0;
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

int read_object(void** data, std::size_t* size, git_object_t* type, git_odb_backend* parent,
                const git_oid* id) {
    PackedObjects::Object object;
    if (const int code = made(backend_of(parent), ObjectId::from(*id), object); code < 0) {
        return code;
    }
    // Ended by a zero byte, as libgit2's readers end what they give.
    const std::string& bytes = *object.bytes;
    auto* room = static_cast<char*>(git_odb_backend_data_alloc(parent, bytes.size() + 1));
    if (room == nullptr) return GIT_ERROR;
    std::memcpy(room, bytes.data(), bytes.size());
    room[bytes.size()] = '\0';
    *data = room;
    *size = bytes.size();
    *type = static_cast<git_object_t>(object.type);
    return 0;
}

int read_prefix(git_oid* out, void** data, std::size_t* size, git_object_t* type,
                git_odb_backend* parent, const git_oid* prefix, std::size_t length) {
    git_odb_backend* inner = backend_of(parent).inner;
    const int code = inner->exists_prefix(out, inner, prefix, length);
    if (code < 0) return code;
    return read_object(data, size, type, parent, out);
}

int read_header(std::size_t* size, git_object_t* type, git_odb_backend* parent, const git_oid* id) {
    PackedObjects::Object object;
    if (const int code = made(backend_of(parent), ObjectId::from(*id), object); code < 0) {
        return code;
    }
    *size = object.bytes->size();
    *type = static_cast<git_object_t>(object.type);
    return 0;
}

int exists(git_odb_backend* parent, const git_oid* id) {
    return backend_of(parent).packs->locate(ObjectId::from(*id)) ? 1 : 0;
}

int exists_prefix(git_oid* out, git_odb_backend* parent, const git_oid* prefix,
                  std::size_t length) {
    git_odb_backend* inner = backend_of(parent).inner;
    return inner->exists_prefix(out, inner, prefix, length);
}

int refresh(git_odb_backend* parent) {
    CheckedPacks& backend = backend_of(parent);
    backend.packs->refresh();
    return backend.inner->refresh(backend.inner);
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
git_odb_backend* make_backend(const std::filesystem::path& objects, const std::string& named,
                              std::vector<std::shared_ptr<PackedObjects>>* readers) {
    git_odb_backend* inner = nullptr;
    if (git_odb_backend_pack(&inner, objects.c_str()) < 0) return nullptr;
    auto backend = std::make_unique<CheckedPacks>();
    git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION);
    backend->inner = inner;
    // A fetch reads whatever an origin holds, as large as it is: the reader's room grows only
    // with what the data really makes. A pack cut short is read as far as it goes, so that the
    // object it ends inside is named with that damage, not taken for missing.
    backend->packs = std::make_shared<PackedObjects>(objects, SIZE_MAX, PackChecksum::Any);
    if (readers != nullptr) readers->push_back(backend->packs);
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

int install_checked_packs(git_repository* repository,
                          std::vector<std::shared_ptr<PackedObjects>>* readers) {
    git_odb* raw = nullptr;
    const int code = git_repository_odb(&raw, repository);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    const std::string named = damage_name(repository);
    return add_for_each_object_folder(odb.get(), objects_folder(repository), CHECKED_PRIORITY,
                                      [&](const std::filesystem::path& objects) {
                                          return make_backend(objects, named, readers);
                                      });
}

}  // namespace tarvic::git
