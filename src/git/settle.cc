// Settling a half checkout through libgit2: the trees compared, each file hashed as git would
// store it, the files the checkout left written again from the target, the others kept.
#include "git/settle.h"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "git/objects.h"
#include "git/repo.h"
#include "platform/io.h"

namespace tarvic::git::settle {
namespace {

namespace stdfs = std::filesystem;

// A path's entry in one tree: its file mode and blob id; none where the tree has no file there.
struct Version {
    git_filemode_t mode;
    git_oid id;
};

// What the working tree holds at a path, as git would store it.
struct Found {
    enum class Kind { Absent, File, Link, Other } kind = Kind::Absent;
    bool executable = false;
    std::uint64_t size = 0;
    git_oid id{};
};

// The lookup's text already names libgit2's class and code, and a settle failure is only shown.
Result<TreePtr, GitError> tree_of(const Repository& repository, const ObjectId& commit) {
    auto tree = objects::commit_tree(repository, commit);
    if (!tree.ok()) return err(GitError{-1, 0, std::move(tree).error()});
    return std::move(tree).value();
}

// Adds the paths whose entries differ between the two trees.
Result<void, GitError> add_differing(const Repository& repository, git_tree* from, git_tree* to,
                                     std::vector<std::string>& paths) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    git_diff* raw = nullptr;
    const int code = git_diff_tree_to_tree(&raw, repository.get(), from, to, &options);
    if (code < 0) return err(last_error(code));
    const DiffPtr diff(raw);
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        for (const char* path : {delta->old_file.path, delta->new_file.path}) {
            if (path != nullptr) paths.emplace_back(path);
        }
    }
    return Ok{};
}

std::optional<Version> version_in(git_tree* tree, const std::string& path) {
    git_tree_entry* raw = nullptr;
    if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) return std::nullopt;
    const std::unique_ptr<git_tree_entry, void (*)(git_tree_entry*)> entry(raw,
                                                                           git_tree_entry_free);
    const git_filemode_t mode = git_tree_entry_filemode(entry.get());
    // A folder there is no file there.
    if (mode == GIT_FILEMODE_TREE) return std::nullopt;
    return Version{mode, *git_tree_entry_id(entry.get())};
}

Result<Found, GitError> look(const Repository& repository, const stdfs::path& workdir,
                             const std::string& path) {
    const stdfs::path full = workdir / path;
    struct stat info {};
    Found found;
    if (::lstat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return found;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const std::string target = stdfs::read_symlink(full, error).string();
        if (error) return found;
        found.kind = Found::Kind::Link;
        const int code = git_odb_hash(&found.id, target.data(), target.size(), GIT_OBJECT_BLOB);
        if (code < 0) return err(last_error(code));
        return found;
    }
    if (!S_ISREG(info.st_mode)) {
        found.kind = Found::Kind::Other;
        return found;
    }
    found.kind = Found::Kind::File;
    found.executable = (info.st_mode & S_IXUSR) != 0;
    found.size = static_cast<std::uint64_t>(info.st_size);
    // Hashed through the repository's filters, as `git add` would store the file.
    const int code = git_repository_hashfile(&found.id, repository.get(), full.c_str(),
                                             GIT_OBJECT_BLOB, path.c_str());
    if (code < 0) return err(last_error(code));
    return found;
}

bool holds(const Found& found, const std::optional<Version>& version, bool file_modes) {
    if (!version) return found.kind == Found::Kind::Absent;
    if (git_oid_equal(&found.id, &version->id) == 0) return false;
    if (version->mode == GIT_FILEMODE_LINK) return found.kind == Found::Kind::Link;
    if (found.kind != Found::Kind::File) return false;
    return !file_modes || found.executable == (version->mode == GIT_FILEMODE_BLOB_EXECUTABLE);
}

// Whether the file is the start of the version's blob, as a checkout cut off while it wrote the
// file leaves it (it truncates the file, then writes the content).
bool partly_written(const Repository& repository, const stdfs::path& file, const Found& found,
                    const std::optional<Version>& version) {
    if (!version || found.kind != Found::Kind::File || version->mode == GIT_FILEMODE_LINK) {
        return false;
    }
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repository.get(), &version->id) < 0) return false;
    const std::unique_ptr<git_blob, void (*)(git_blob*)> blob(raw, git_blob_free);
    if (found.size >= static_cast<std::uint64_t>(git_blob_rawsize(blob.get()))) return false;
    auto text = platform::read_file(file);
    return text.ok() && text->size() == found.size &&
           std::memcmp(text->data(), git_blob_rawcontent(blob.get()), text->size()) == 0;
}

// Whether the repository's configuration lets the executable bit count (core.fileMode).
bool file_modes_count(const Repository& repository) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository.get()) < 0) return true;
    const ConfigPtr config(raw);
    int value = 1;
    if (git_config_get_bool(&value, config.get(), "core.filemode") < 0) return true;
    return value != 0;
}

// Removes the file and then its parent folders up to the working directory while they are empty,
// as a checkout does.
void remove_file(const stdfs::path& workdir, const std::string& path) {
    stdfs::path root = workdir.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    const stdfs::path full = root / path;
    if (::unlink(full.c_str()) != 0) return;
    for (stdfs::path dir = full.parent_path(); dir != root && dir.has_relative_path();
         dir = dir.parent_path()) {
        if (::rmdir(dir.c_str()) != 0) break;
    }
}

// Gives the index target's entry for every path (none where target has no file), its stat data
// left empty so that a status looks at the file again.
Result<void, GitError> set_entries(git_index* index, git_tree* target,
                                   const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        (void)git_index_conflict_remove(index, path.c_str());
        const auto wanted = version_in(target, path);
        if (!wanted) {
            const int code = git_index_remove(index, path.c_str(), 0);
            if (code < 0 && code != GIT_ENOTFOUND) return err(last_error(code));
            continue;
        }
        git_index_entry entry{};
        entry.mode = wanted->mode;
        entry.id = wanted->id;
        entry.path = path.c_str();
        const int code = git_index_add(index, &entry);
        if (code < 0) return err(last_error(code));
    }
    return Ok{};
}

// Writes the paths' files from the index.
Result<void, GitError> write_files(const Repository& repository, git_index* index,
                                   const std::vector<std::string>& paths) {
    if (paths.empty()) return Ok{};  // an empty path list would mean every path
    std::vector<char*> list;
    list.reserve(paths.size());
    for (const std::string& path : paths) list.push_back(const_cast<char*>(path.c_str()));
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = {list.data(), list.size()};
    const int code = git_checkout_index(repository.get(), index, &options);
    if (code < 0) return err(last_error(code));
    return Ok{};
}

}  // namespace

Result<std::vector<std::string>, GitError> settle(const Repository& repository,
                                                  const ObjectId& target,
                                                  std::span<const ObjectId> known) {
    const auto workdir = repository.workdir();
    if (!workdir) return err(GitError{-1, 0, "the repository has no working directory"});
    const TreePtr target_tree = TRY(tree_of(repository, target));
    std::vector<TreePtr> known_trees;
    std::vector<std::string> paths;
    for (const ObjectId& commit : known) {
        if (commit == target) continue;
        known_trees.push_back(TRY(tree_of(repository, commit)));
        TRY(add_differing(repository, known_trees.back().get(), target_tree.get(), paths));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    const bool file_modes = file_modes_count(repository);
    std::vector<std::string> settled;
    std::vector<std::string> to_write;
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        const auto wanted = version_in(target_tree.get(), path);
        std::vector<std::optional<Version>> versions;
        for (const TreePtr& tree : known_trees) versions.push_back(version_in(tree.get(), path));
        // A submodule's folder is not the checkout's to write.
        const auto is_submodule = [](const std::optional<Version>& v) {
            return v && v->mode == GIT_FILEMODE_COMMIT;
        };
        if (is_submodule(wanted) || std::any_of(versions.begin(), versions.end(), is_submodule)) {
            continue;
        }
        settled.push_back(path);
        const Found found = TRY(look(repository, *workdir, path));
        if (holds(found, wanted, file_modes)) continue;
        versions.push_back(wanted);
        const bool left_by_checkout =
            std::any_of(versions.begin(), versions.end(), [&](const auto& version) {
                return holds(found, version, file_modes) ||
                       partly_written(repository, *workdir / path, found, version);
            });
        if (!left_by_checkout) {
            kept.push_back(path);
        } else if (wanted) {
            to_write.push_back(path);
        } else {
            remove_file(*workdir, path);
        }
    }

    git_index* raw = nullptr;
    int code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(last_error(code));
    const IndexPtr index(raw);
    code = git_index_read(index.get(), 1);
    if (code < 0) return err(last_error(code));
    TRY(set_entries(index.get(), target_tree.get(), settled));
    TRY(write_files(repository, index.get(), to_write));
    code = git_index_write(index.get());
    if (code < 0) return err(last_error(code));
    return kept;
}

}  // namespace tarvic::git::settle
