// The strict loose reader as a backend of libgit2's object database. It answers every lookup
// libgit2 would otherwise pass on to its own loose reader (read, read by prefix, header, exists,
// exists by prefix, freshen): an object whose file is absent is "not found", and the lookup goes
// on to the other backends; one whose file is damaged is an error, which ends the lookup there.
#include "git/objects/loose_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "git/errors.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_object.h"
#include "git/objects/shallow_commits.h"
#include "git/repo.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

// libgit2 asks its backends by priority, highest first: its packs (2), then its loose reader (1).
// This backend shares the packs' priority, so that it is always asked before libgit2's loose
// reader, which must never be reached for an object this backend found damaged.
constexpr int LOOSE_PRIORITY = 2;
// Alternates naming alternates are followed this deep, as libgit2 follows them.
constexpr int MAX_ALTERNATE_DEPTH = 5;
constexpr std::size_t HEX_SIZE = 2 * OBJECT_ID_SIZE;

struct LooseBackend {
    git_odb_backend parent;
    std::string objects;
    // The repository's working directory (its git directory where it has none), as a damaged
    // object's text names it.
    std::string repository;
};

LooseBackend& backend_of(git_odb_backend* parent) {
    return *reinterpret_cast<LooseBackend*>(parent);
}

std::string hex_of(const git_oid* id) {
    char hex[HEX_SIZE + 1] = {};
    git_oid_fmt(hex, id);
    return std::string(hex, HEX_SIZE);
}

std::string object_path(const LooseBackend& backend, std::string_view hex) {
    std::string path = backend.objects;
    path.append("/").append(hex.substr(0, 2)).append("/").append(hex.substr(2));
    return path;
}

int failed(int klass, const std::string& message) {
    git_error_set_str(klass, message.c_str());
    return GIT_ERROR;
}

bool is_absence(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// The object's file opened for reading; none where it is absent.
Result<std::optional<platform::Fd>, int> open_object(const std::string& path) {
    auto fd = platform::open_fd(path, O_RDONLY);
    if (fd.ok()) return std::optional<platform::Fd>(std::move(fd).value());
    if (is_absence(fd.error())) return std::optional<platform::Fd>();
    return err(failed(GIT_ERROR_OS,
                      "failed to open loose object '" + path + "': " + fd.error().message()));
}

int read_failed(const std::string& path, const std::error_code& error) {
    return failed(GIT_ERROR_OS, "failed to read loose object '" + path + "': " + error.message());
}

// The bytes of the object's file; none where it is absent.
Result<std::optional<std::string>, int> file_bytes(const LooseBackend& backend,
                                                   const std::string& hex) {
    const std::string path = object_path(backend, hex);
    const auto fd = TRY(open_object(path));
    if (!fd) return std::optional<std::string>();
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) info = {};
    auto bytes = platform::read_all(fd->get(), info);
    if (!bytes.ok()) return err(read_failed(path, bytes.error()));
    return std::optional<std::string>(std::move(bytes).value());
}

// Where the object `hex` is damaged: the error that names it, the command's watch told.
int damaged(const LooseBackend& backend, const std::string& hex, const LooseDamage& damage) {
    const std::string message = damaged_object_message(hex, damage.reason);
    DamageWatch::note(backend.repository, message);
    return failed(GIT_ERROR_ODB, message);
}

// The object filed under `id`, its content in a buffer libgit2 frees: GIT_ENOTFOUND when absent,
// an error naming the damage when its file is not that object.
int read_object(void** data, std::size_t* size, git_object_t* type, git_odb_backend* parent,
                const git_oid* id) {
    const LooseBackend& backend = backend_of(parent);
    const std::string hex = hex_of(id);
    auto bytes = file_bytes(backend, hex);
    if (!bytes.ok()) return bytes.error();
    if (!*bytes) return GIT_ENOTFOUND;
    struct Room {
        git_odb_backend* parent;
        void* data;
    } room{parent, nullptr};
    const LooseSink sink{[](void* context, std::size_t length) -> void* {
                             auto& held = *static_cast<Room*>(context);
                             held.data = git_odb_backend_data_alloc(held.parent, length + 1);
                             if (held.data != nullptr) static_cast<char*>(held.data)[length] = 0;
                             return held.data;
                         },
                         &room};
    auto read = read_loose_object(**bytes, ObjectId::from(*id), sink);
    if (!read.ok()) {
        if (room.data != nullptr) git_odb_backend_data_free(parent, room.data);
        return damaged(backend, hex, read.error());
    }
    *data = room.data;
    *size = read->size;
    *type = static_cast<git_object_t>(read->type);
    return 0;
}

// The one object whose id starts with the first `length` hexadecimal digits of `prefix`.
int find_prefix(git_oid* out, const LooseBackend& backend, const git_oid* prefix,
                std::size_t length) {
    if (length < 2 || length > HEX_SIZE) return GIT_ENOTFOUND;
    const std::string hex = hex_of(prefix).substr(0, length);
    if (length == HEX_SIZE) {
        struct stat info {};
        if (::stat(object_path(backend, hex).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
            return GIT_ENOTFOUND;
        }
        git_oid_cpy(out, prefix);
        return 0;
    }
    const std::string folder = backend.objects + "/" + hex.substr(0, 2);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return GIT_ENOTFOUND;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() != HEX_SIZE - 2 || name.substr(0, length - 2) != hex.substr(2) ||
            name.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
            continue;
        }
        std::string full = hex.substr(0, 2) + std::string(name);
        if (git_oid_fromstrn(out, full.c_str(), HEX_SIZE) < 0) continue;
        if (found && *found != full) {
            return failed(GIT_ERROR_ODB, "multiple matches for prefix: " + hex);
        }
        found = std::move(full);
    }
    if (!found) return GIT_ENOTFOUND;
    return git_oid_fromstrn(out, found->c_str(), HEX_SIZE);
}

int read_prefix(git_oid* out, void** data, std::size_t* size, git_object_t* type,
                git_odb_backend* parent, const git_oid* prefix, std::size_t length) {
    git_oid full;
    const int found = find_prefix(&full, backend_of(parent), prefix, length);
    if (found == GIT_ERROR) return GIT_EAMBIGUOUS;
    if (found < 0) return found;
    const int code = read_object(data, size, type, parent, &full);
    if (code == 0) git_oid_cpy(out, &full);
    return code;
}

// The type and size the header of the object filed under `id` claims, its file read only as far as
// the header goes: GIT_ENOTFOUND when absent, an error naming the damage when the header is not
// one git writes.
int read_header(std::size_t* size, git_object_t* type, git_odb_backend* parent, const git_oid* id) {
    const LooseBackend& backend = backend_of(parent);
    const std::string hex = hex_of(id);
    const std::string path = object_path(backend, hex);
    auto fd = open_object(path);
    if (!fd.ok()) return fd.error();
    if (!*fd) return GIT_ENOTFOUND;
    struct stat info {};
    if (::fstat((*fd)->get(), &info) != 0) return read_failed(path, platform::last_error());
    LooseHeaderReader reader(static_cast<std::uint64_t>(info.st_size));
    // Enough for the header of nearly every object in one read.
    std::array<char, 4096> piece{};
    for (;;) {
        const auto got = platform::read_some((*fd)->get(), piece.data(), piece.size());
        if (!got.ok()) return read_failed(path, got.error());
        auto header = reader.feed({piece.data(), *got});
        if (!header.ok()) return damaged(backend, hex, header.error());
        if (*header) {
            *size = (*header)->size;
            *type = static_cast<git_object_t>((*header)->type);
            return 0;
        }
    }
}

// Touches the object's file, as git does when it would write an object it already has, so that a
// pruning `git gc` keeps it for the commit about to name it: GIT_ENOTFOUND where it is absent, so
// that the packs are asked next; any other failure also makes libgit2 write the object anew.
int freshen(git_odb_backend* parent, const git_oid* id) {
    const std::string path = object_path(backend_of(parent), hex_of(id));
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0) return 0;
    const std::error_code error = platform::last_error();
    if (is_absence(error)) return GIT_ENOTFOUND;
    return failed(GIT_ERROR_OS, "failed to touch loose object '" + path + "': " + error.message());
}

int exists(git_odb_backend* parent, const git_oid* id) {
    git_oid found;
    return find_prefix(&found, backend_of(parent), id, HEX_SIZE) == 0 ? 1 : 0;
}

int exists_prefix(git_oid* out, git_odb_backend* parent, const git_oid* prefix,
                  std::size_t length) {
    const int found = find_prefix(out, backend_of(parent), prefix, length);
    return found == GIT_ERROR ? GIT_EAMBIGUOUS : found;
}

void free_backend(git_odb_backend* parent) { delete &backend_of(parent); }

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::unique_ptr<LooseBackend> make_backend(const stdfs::path& objects,
                                           const std::string& repository) {
    auto backend = std::make_unique<LooseBackend>();
    git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION);
    backend->objects = without_trailing_slash(objects.string());
    backend->repository = repository;
    backend->parent.read = read_object;
    backend->parent.read_prefix = read_prefix;
    backend->parent.read_header = read_header;
    backend->parent.exists = exists;
    backend->parent.exists_prefix = exists_prefix;
    backend->parent.freshen = freshen;
    backend->parent.free = free_backend;
    return backend;
}

// The object folders "info/alternates" of `objects` names, relative ones taken from `objects`.
std::vector<stdfs::path> alternates_of(const stdfs::path& objects) {
    std::vector<stdfs::path> found;
    auto text = platform::read_file(objects / "info" / "alternates");
    std::istringstream file(text.ok() ? std::move(*text) : std::string());
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const stdfs::path path(line);
        found.push_back(path.is_absolute() ? path : objects / path);
    }
    return found;
}

void gather_folders(const stdfs::path& objects, int depth, std::vector<stdfs::path>& folders) {
    folders.push_back(objects);
    if (depth >= MAX_ALTERNATE_DEPTH) return;
    for (const stdfs::path& alternate : alternates_of(objects)) {
        gather_folders(alternate, depth + 1, folders);
    }
}

int add_backends(git_odb* odb, const stdfs::path& objects,
                 const std::function<git_odb_backend*(const stdfs::path&)>& make, int priority,
                 int depth) {
    git_odb_backend* backend = make(objects);
    if (backend == nullptr) return GIT_ERROR;
    const int code = depth == 0 ? git_odb_add_backend(odb, backend, priority)
                                : git_odb_add_alternate(odb, backend, priority);
    if (code < 0) {
        backend->free(backend);
        return code;
    }
    if (depth >= MAX_ALTERNATE_DEPTH) return 0;
    for (const stdfs::path& alternate : alternates_of(objects)) {
        if (const int added = add_backends(odb, alternate, make, priority, depth + 1); added < 0)
            return added;
    }
    return 0;
}

int install_loose_reader(git_repository* repository, const std::string& named) {
    git_odb* raw = nullptr;
    const int code = git_repository_odb(&raw, repository);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    return add_for_each_object_folder(odb.get(), objects_folder(repository), LOOSE_PRIORITY,
                                      [&](const stdfs::path& objects) {
                                          return &make_backend(objects, named).release()->parent;
                                      });
}

int open_with_reader(git_repository** out, const std::filesystem::path& path, unsigned int flags,
                     const std::optional<std::filesystem::path>& named, ShallowCommits shallow) {
    *out = nullptr;
    int code = git_repository_open_ext(out, path.c_str(), flags, nullptr);
    if (code < 0) return code;
    code = install_loose_reader(
        *out, named ? without_trailing_slash(named->string()) : damage_name(*out));
    // After every other backend: it reads through them.
    if (code == 0 && shallow == ShallowCommits::AsGitReadsThem) {
        code = read_shallow_commits_as_git_does(*out);
    }
    if (code < 0) {
        git_repository_free(*out);
        *out = nullptr;
    }
    return code;
}

}  // namespace

std::string damage_name(git_repository* repository) {
    const char* workdir = git_repository_workdir(repository);
    const char* named = workdir != nullptr ? workdir : git_repository_path(repository);
    return without_trailing_slash(named != nullptr ? named : "");
}

GitError walk_error(git_repository* repository, int code) {
    GitError error = last_error(code);
    // libgit2's words for an id no backend holds, as git_odb_read gives them (its merge base
    // hands them on with the code of any failure).
    constexpr std::string_view NOT_FOUND = "no match for id (";
    if (error.klass != GIT_ERROR_ODB) return error;
    const std::size_t at = error.message.find(NOT_FOUND);
    if (at == std::string::npos) return error;
    const auto id = ObjectId::from_hex(
        std::string_view(error.message).substr(at + NOT_FOUND.size(), 2 * OBJECT_ID_SIZE));
    if (!id) return error;
    std::string message = damaged_object_message(id->hex(), "missing");
    DamageWatch::note(damage_name(repository), message);
    return GitError{GIT_ERROR, GIT_ERROR_NONE, std::move(message)};
}

std::vector<std::filesystem::path> object_folders(const std::filesystem::path& objects) {
    std::vector<stdfs::path> folders;
    gather_folders(objects, 0, folders);
    return folders;
}

int add_for_each_object_folder(git_odb* odb, const std::filesystem::path& objects, int priority,
                               const std::function<git_odb_backend*(const stdfs::path&)>& make) {
    return add_backends(odb, objects, make, priority, 0);
}

int open_repository_handle(git_repository** out, const std::filesystem::path& path,
                           unsigned int flags, ShallowCommits shallow) {
    return open_with_reader(out, path, flags, std::nullopt, shallow);
}

int open_repository_handle(git_repository** out, const std::filesystem::path& path,
                           unsigned int flags, const std::filesystem::path& named) {
    return open_with_reader(out, path, flags, named, ShallowCommits::AsGitReadsThem);
}

}  // namespace tarvic::git
