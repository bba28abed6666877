// Reading the record of an add cut off, and comparing files with what the checkout writes.
#include "git/add_record.h"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "git/checkout_journal.h"
#include "git/objects.h"
#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::git::add_record {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view FILE_NAME = "tarvic-add";

// Reads the system's last error, so it has to be called right after the failing call, before
// another call can change it.
GitError os_failure(std::string_view what, const stdfs::path& path) {
    return GitError{
        -1, 0, std::string(what) + " '" + path.string() + "': " + platform::last_error().message()};
}

struct TreeFile {
    std::string path;
    ObjectId id;
};

// Lists the commit's files at any depth, with paths relative to its root. Links and submodules are
// left out, because only the two blob modes are collected.
Result<std::vector<TreeFile>, GitError> files_of(git_repository* repository,
                                                 const ObjectId& commit_id) {
    git_oid oid;
    commit_id.to(oid);
    git_commit* commit_raw = nullptr;
    int code = git_commit_lookup(&commit_raw, repository, &oid);
    if (code < 0) return err(last_error(code));
    const CommitPtr commit(commit_raw);
    git_tree* tree_raw = nullptr;
    code = git_commit_tree(&tree_raw, commit.get());
    if (code < 0) return err(last_error(code));
    const TreePtr tree(tree_raw);
    std::vector<TreeFile> files;
    // The lambda captures nothing so that it can serve as a C callback; the list comes in through
    // the payload. libgit2 gives `root` with its trailing slash, so "src/" and "a.txt" join to
    // "src/a.txt".
    const auto collect = [](const char* root, const git_tree_entry* entry, void* payload) {
        const git_filemode_t mode = git_tree_entry_filemode(entry);
        if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
            static_cast<std::vector<TreeFile>*>(payload)->push_back(
                {std::string(root) + git_tree_entry_name(entry),
                 ObjectId::from(*git_tree_entry_id(entry))});
        }
        // Zero lets the walk go on and enter folders; a positive value would skip the entry in
        // this mode.
        return 0;
    };
    code = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, collect, &files);
    if (code < 0) return err(last_error(code));
    return files;
}

// What is at a path: nothing, a regular file's bytes, or something else (a folder, a link, a file
// that cannot be read), which holds no version either.
struct Found {
    bool present = false;
    std::optional<std::string> bytes;
};

Found look_at(const stdfs::path& path) {
    // lstat does not follow a link, so a link counts as something else even if it points to a
    // matching file.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return {true, std::nullopt};
    auto bytes = platform::read_file(path);
    if (!bytes.ok()) return {true, std::nullopt};
    return {true, std::move(bytes).value()};
}

}  // namespace

stdfs::path path_in(const stdfs::path& entry) { return entry / std::string(FILE_NAME); }

// The last marker in the record decides: locked then written gives false, and a further locked
// gives true again.
bool holds_index_lock(std::string_view record) {
    bool held = false;
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t end = record.find('\n', at);
        // A last line without its newline was cut off while being written, so it does not count.
        if (end == std::string_view::npos) break;
        const std::string_view line = record.substr(at, end + 1 - at);
        if (line == INDEX_LOCKED) held = true;
        if (line == INDEX_WRITTEN) held = false;
        at = end + 1;
    }
    return held;
}

// Removes a file only when its content is a true beginning of what the checkout would write. If
// that is "abcdef", then "abc" or an empty file goes, while "abX" and the complete "abcdef" stay.
// An error stops the loop, and files removed before it stay removed.
Result<void, GitError> drop_partial_files(git_repository* worktree, const ObjectId& commit,
                                          std::string_view record, const stdfs::path& folder) {
    for (const auto& partial : checkout_journal::partial_files(record)) {
        const stdfs::path path = folder / partial.path;
        const Found found = look_at(path);
        if (!found.bytes) continue;
        const std::string whole =
            TRY(objects::checked_out_bytes(worktree, partial.blob, partial.path, commit));
        if (found.bytes->size() >= whole.size() || !whole.starts_with(*found.bytes)) continue;
        if (::unlink(path.c_str()) != 0) return err(os_failure("failed to remove", path));
    }
    return Ok{};
}

Result<std::vector<std::string>, GitError> changed_files(git_repository* worktree,
                                                         const ObjectId& commit,
                                                         const stdfs::path& folder) {
    std::vector<std::string> changed;
    for (const TreeFile& file : TRY(files_of(worktree, commit))) {
        const Found found = look_at(folder / file.path);
        // A missing file is not reported as changed; a folder, link or unreadable file at the path
        // is.
        if (!found.present) continue;
        // Compares with the bytes a checkout would produce for this path, not with the stored
        // blob, since the two can differ, for instance in line endings.
        if (found.bytes &&
            *found.bytes == TRY(objects::checked_out_bytes(worktree, file.id, file.path, commit))) {
            continue;
        }
        changed.push_back(file.path);
    }
    return changed;
}

}  // namespace tarvic::git::add_record
