// The backend holds the listed commits and the other backends of the object database as they
// stood when it was put in, in the order the database asks them (asking the database itself from
// inside one of its reads would take its lock again). A commit is read through them whole and its
// parent lines are cut out of the buffer in place; libgit2 checks no object's id against its
// bytes (the program turns that off), and keeps what a read gave in its object cache, so the
// commit reads the same however often it is asked for.
#include "git/objects/shallow_commits.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::git {
namespace {

// Above every other backend: libgit2's packs (2) and loose objects (1), the strict loose reader
// (2) and a fetch's quarantine (3), which writes and never reads.
constexpr int SHALLOW_PRIORITY = 4;

constexpr std::string_view PARENT_LINE = "parent ";
// "parent " and 40 hexadecimal digits, then a line feed.
constexpr std::size_t PARENT_LINE_SIZE = PARENT_LINE.size() + 2 * OBJECT_ID_SIZE + 1;

struct ShallowBackend {
    git_odb_backend parent;
    ObjectIds commits;
    std::vector<git_odb_backend*> readers;
};

ShallowBackend& backend_of(git_odb_backend* parent) {
    return *reinterpret_cast<ShallowBackend*>(parent);
}

// The commit's bytes with the parent lines that follow its tree line taken out; the new size.
std::size_t without_parents(char* data, std::size_t size) {
    const std::string_view text(data, size);
    const std::size_t tree_end = text.find('\n');
    if (tree_end == std::string_view::npos) return size;
    std::size_t end = tree_end + 1;
    while (size - end >= PARENT_LINE_SIZE && text.substr(end).starts_with(PARENT_LINE) &&
           text[end + PARENT_LINE_SIZE - 1] == '\n') {
        end += PARENT_LINE_SIZE;
    }
    const std::size_t cut = end - (tree_end + 1);
    if (cut == 0) return size;
    std::memmove(data + tree_end + 1, data + end, size - end);
    data[size - cut] = '\0';
    return size - cut;
}

// A listed commit read through the other backends, without its parents; any other object is
// theirs to read.
int read_object(void** data, std::size_t* size, git_object_t* type, git_odb_backend* parent,
                const git_oid* id) {
    const ShallowBackend& backend = backend_of(parent);
    if (!backend.commits.contains(ObjectId::from(*id))) return GIT_PASSTHROUGH;
    for (git_odb_backend* reader : backend.readers) {
        if (reader->read == nullptr) continue;
        const int code = reader->read(data, size, type, reader, id);
        if (code == GIT_ENOTFOUND || code == GIT_PASSTHROUGH) continue;
        if (code < 0) return code;
        if (*type == GIT_OBJECT_COMMIT) *size = without_parents(static_cast<char*>(*data), *size);
        return 0;
    }
    return GIT_ENOTFOUND;
}

// libgit2 reads an object again after a refresh only through backends that refresh; the others
// refresh themselves.
int refresh(git_odb_backend* /*parent*/) { return 0; }

void free_backend(git_odb_backend* parent) { delete &backend_of(parent); }

}  // namespace

ObjectIds shallow_commits(git_repository* repository) {
    ObjectIds commits;
    const char* folder = git_repository_commondir(repository);
    if (folder == nullptr) return commits;
    std::ifstream file(std::string(folder) + "/shallow");
    for (std::string line; std::getline(file, line);) {
        if (const auto commit = ObjectId::from_hex(line)) commits.insert(*commit);
    }
    return commits;
}

int read_shallow_commits_as_git_does(git_repository* repository) {
    ObjectIds commits = shallow_commits(repository);
    if (commits.empty()) return 0;
    git_odb* raw = nullptr;
    int code = git_repository_odb(&raw, repository);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    auto backend = std::make_unique<ShallowBackend>();
    git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION);
    backend->parent.read = read_object;
    backend->parent.refresh = refresh;
    backend->parent.free = free_backend;
    backend->commits = std::move(commits);
    const std::size_t count = git_odb_num_backends(odb.get());
    for (std::size_t i = 0; i < count; ++i) {
        git_odb_backend* reader = nullptr;
        code = git_odb_get_backend(&reader, odb.get(), i);
        if (code < 0) return code;
        backend->readers.push_back(reader);
    }
    code = git_odb_add_backend(odb.get(), &backend->parent, SHALLOW_PRIORITY);
    if (code < 0) return code;
    (void)backend.release();  // owned by the object database now
    return 0;
}

}  // namespace tarvic::git
