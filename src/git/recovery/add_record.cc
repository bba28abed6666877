// Reading the record of an add cut off, and comparing files with what the checkout writes.
#include "git/recovery/add_record.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "git/objects/lookup.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/held_index.h"
#include "git/recovery/lock_files.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::add_record {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view FILE_NAME = "tarvic-add";

GitError os_failure(std::string_view what, const stdfs::path& path) {
    return GitError{
        -1, 0, std::string(what) + " '" + path.string() + "': " + platform::last_error().message()};
}

struct TreeFile {
    std::string path;
    ObjectId id;
    bool executable = false;
};

Result<TreePtr, GitError> tree_of(git_repository* repository, const ObjectId& commit_id) {
    git_oid oid;
    commit_id.to(oid);
    git_commit* commit_raw = nullptr;
    int code = git_commit_lookup(&commit_raw, repository, &oid);
    if (code < 0) return err(last_error(code));
    const CommitPtr commit(commit_raw);
    git_tree* tree_raw = nullptr;
    code = git_commit_tree(&tree_raw, commit.get());
    if (code < 0) return err(last_error(code));
    return TreePtr(tree_raw);
}

Result<std::vector<TreeFile>, GitError> files_of(git_repository* repository,
                                                 const ObjectId& commit_id) {
    const TreePtr tree = TRY(tree_of(repository, commit_id));
    std::vector<TreeFile> files;
    const auto collect = [](const char* root, const git_tree_entry* entry, void* payload) {
        const git_filemode_t mode = git_tree_entry_filemode(entry);
        if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
            static_cast<std::vector<TreeFile>*>(payload)->push_back(
                {std::string(root) + git_tree_entry_name(entry),
                 ObjectId::from(*git_tree_entry_id(entry)), mode == GIT_FILEMODE_BLOB_EXECUTABLE});
        }
        return 0;
    };
    const int code = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, collect, &files);
    if (code < 0) return err(last_error(code));
    return files;
}

// Whether every folder leading to `path` in `folder` is a folder, none of them a link: only then
// is the file there the worktree's own.
bool reached_through_folders(const stdfs::path& folder, std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        struct stat info {};
        if (::lstat((folder / path.substr(0, slash)).c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

// The blocked folder `path` lies in, if any.
const std::string* blocked_above(std::span<const std::string> blocked, std::string_view path) {
    for (const std::string& folder : blocked) {
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') {
            return &folder;
        }
    }
    return nullptr;
}

// What is at a path: nothing, a regular file's bytes and executable bit, or something else (a
// folder, a link, a file that cannot be read), which holds no version either.
struct Found {
    bool present = false;
    std::optional<std::string> bytes;
    bool executable = false;
};

Found look_at(const stdfs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return {true, std::nullopt};
    auto bytes = platform::read_file(path);
    if (!bytes.ok()) return {true, std::nullopt};
    return {true, std::move(bytes).value(), (info.st_mode & S_IXUSR) != 0};
}

// Whether the file found at the tree file's path holds its version: its executable bit where that
// counts, and its bytes as the checkout writes them or, failing that, cleaned as git stores them.
Result<bool, GitError> holds(git_repository* worktree, const ObjectId& commit, const TreeFile& file,
                             const Found& found, bool file_modes) {
    if (!found.bytes || (file_modes && found.executable != file.executable)) return false;
    if (*found.bytes == TRY(objects::checked_out_bytes(worktree, file.id, file.path, commit))) {
        return true;
    }
    return objects::cleaned_id(worktree, file.path) == file.id;
}

stdfs::path index_lock(const stdfs::path& entry) { return entry / "index.lock"; }

Result<void, GitError> append(int record, const stdfs::path& entry, const std::string& line) {
    auto written = platform::write_all(record, line + "\n");
    if (!written.ok()) {
        return err(GitError{
            -1, 0,
            "failed to write '" + path_in(entry).string() + "': " + written.error().message()});
    }
    return Ok{};
}

}  // namespace

stdfs::path path_in(const stdfs::path& entry) { return entry / std::string(FILE_NAME); }

Result<void, GitError> lock_index(const stdfs::path& entry, int record, const stdfs::path& folder) {
    TRY(append(record, entry, lock_files::lock_line("index")));
    const int code = held_index::take(entry / "index");
    if (code == GIT_ELOCKED) {
        return err(GitError{-1, 0, lock_files::held_text(index_lock(entry), folder)});
    }
    if (code < 0) return err(last_error(code));
    if (auto identity = lock_files::identity_of(index_lock(entry))) {
        (void)append(record, entry, lock_files::took_line("index", *identity));
    }
    return Ok{};
}

Result<void, GitError> let_go_index(const stdfs::path& entry, int record) {
    if (const int code = held_index::let_go(entry / "index"); code < 0) {
        return err(last_error(code));
    }
    (void)append(record, entry, lock_files::unlock_line("index"));
    return Ok{};
}

Result<bool, GitError> take_over_index_lock(const stdfs::path& entry, std::string& record) {
    // Until the entry names the branch no git command runs in the worktree: an index lock the
    // record announced with no identity there (the add cut off between making it and recording
    // it) can only be the add's, and gets the identity it has recorded now.
    struct stat head {};
    const bool names_branch = ::lstat((entry / "HEAD").c_str(), &head) == 0 || errno != ENOENT;
    for (const lock_files::Recorded& held : lock_files::held_in(record)) {
        if (held.file != "index") continue;
        const auto found = lock_files::identity_of(index_lock(entry));
        if (found && found == held.identity) return true;
        if (found && (held.identity || names_branch)) continue;
        const std::string line =
            found ? lock_files::took_line("index", *found) : lock_files::unlock_line("index");
        auto file = platform::open_fd(path_in(entry), O_WRONLY | O_APPEND);
        if (!file.ok()) return err(os_failure("failed to open", path_in(entry)));
        TRY(append(file->get(), entry, line));
        record += line + "\n";
        if (found) return true;
    }
    return false;
}

Result<void, GitError> drop_partial_files(git_repository* worktree, const ObjectId& commit,
                                          std::string_view record, const stdfs::path& folder) {
    for (const auto& partial : checkout_journal::unwritten_files(record)) {
        if ((!partial.partial && !partial.removed) ||
            !reached_through_folders(folder, partial.path)) {
            continue;
        }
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

Result<Blocked, GitError> find_blocked(git_repository* worktree, const ObjectId& commit,
                                       const stdfs::path& folder) {
    const TreePtr tree = TRY(tree_of(worktree, commit));
    struct Walk {
        const stdfs::path& folder;
        Blocked found;
    } walk{folder, {}};
    const auto visit = [](const char* root, const git_tree_entry* entry, void* payload) {
        auto& walk = *static_cast<Walk*>(payload);
        std::string path = std::string(root) + git_tree_entry_name(entry);
        if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
            walk.found.open.push_back(std::move(path));
            return 0;
        }
        // Its parent is a folder, or absent: lstat follows no link on the way.
        struct stat info {};
        if (::lstat((walk.folder / path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
        walk.found.paths.push_back(std::move(path));
        // Skips what lies below it.
        return 1;
    };
    const int code = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, visit, &walk);
    if (code < 0) return err(last_error(code));
    if (walk.found.paths.empty()) walk.found.open.clear();
    return std::move(walk.found);
}

Result<std::vector<std::string>, GitError> changed_files(git_repository* worktree,
                                                         const ObjectId& commit,
                                                         const stdfs::path& folder,
                                                         std::span<const std::string> blocked) {
    const bool file_modes = objects::file_modes_count(worktree);
    std::vector<std::string> changed;
    std::vector<const std::string*> named;
    const auto name = [&](const std::string* path) {
        if (std::find(named.begin(), named.end(), path) != named.end()) return;
        named.push_back(path);
        changed.push_back(*path);
    };
    for (const TreeFile& file : TRY(files_of(worktree, commit))) {
        if (const std::string* above = blocked_above(blocked, file.path)) {
            name(above);
            continue;
        }
        const Found found = look_at(folder / file.path);
        if (!found.present || TRY(holds(worktree, commit, file, found, file_modes))) continue;
        changed.push_back(file.path);
    }
    // A blocked folder holding no file of the tree, only links or submodules.
    for (const std::string& path : blocked) name(&path);
    return changed;
}

}  // namespace tarvic::git::add_record
