// Linked worktrees of artifacts through libgit2's worktree API.
#include "git/workflow/worktree.h"

#include <git2.h>
#include <sys/stat.h>

#include <cstdint>

#include "base/utf8.h"
#include "git/artifact_id.h"
#include "git/recovery/worktree_removal.h"
#include "git/repo.h"
#include "git/workflow/context.h"
#include "git/workflow/worktree_add.h"
#include "platform/io.h"

namespace tarvic::git::worktree {
namespace {

namespace stdfs = std::filesystem;

Result<void, GitError> prune(const WorktreePtr& worktree, unsigned flags) {
    git_worktree_prune_options options;
    git_worktree_prune_options_init(&options, GIT_WORKTREE_PRUNE_OPTIONS_VERSION);
    options.flags = flags;
    const int code = git_worktree_prune(worktree.get(), &options);
    if (code < 0) return err(last_error(code));
    return Ok{};
}

// The working directory of the worktree's own repository.
std::optional<stdfs::path> own_workdir(const WorktreePtr& worktree) {
    auto opened = repo::open(git_worktree_path(worktree.get()));
    if (!opened.ok()) return std::nullopt;
    return opened->workdir();
}

// The entry (a path without a trailing separator) as it lies directly inside `parent`, when it
// does: the parents are compared in canonical form, the entry itself is not followed, so a
// symbolic link there is removed as a link.
std::optional<stdfs::path> entry_inside(const stdfs::path& entry, const stdfs::path& parent) {
    const stdfs::path name = entry.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::error_code first;
    std::error_code second;
    const stdfs::path entry_parent = stdfs::canonical(entry.parent_path(), first);
    const stdfs::path wanted = stdfs::canonical(parent, second);
    if (first || second || entry_parent != wanted) return std::nullopt;
    return entry_parent / name;
}

// Whether the worktree's own HEAD is the artifact's branch: only then is its folder the one git
// registers for "artifact/{id}".
bool has_branch_checked_out(const WorktreePtr& worktree, std::string_view artifact_id) {
    auto opened = repo::open(git_worktree_path(worktree.get()));
    if (!opened.ok()) return false;
    return repo::head_target(*opened) == "refs/heads/artifact/" + std::string(artifact_id);
}

// The path as an entry (without a trailing separator).
stdfs::path as_entry(const stdfs::path& folder) {
    stdfs::path entry = folder.lexically_normal();
    if (!entry.has_filename()) entry = entry.parent_path();
    return entry;
}

// The entry to remove for the folder (the path itself, without following a link there); none when
// nothing is there.
std::optional<stdfs::path> present(const stdfs::path& entry) {
    std::error_code error;
    if (!stdfs::exists(stdfs::symlink_status(entry, error))) return std::nullopt;
    return entry;
}

// The entry to remove for a folder that must lie directly inside `parent`; none when nothing is
// there.
Result<std::optional<stdfs::path>, std::string> present_inside(const stdfs::path& folder,
                                                               const stdfs::path& parent) {
    const stdfs::path entry = as_entry(folder);
    if (!present(entry)) return std::optional<stdfs::path>();
    const auto inside = entry_inside(entry, parent);
    if (!inside) {
        return err("Failed to remove worktree directory " + folder.string() +
                   ": it does not lie inside " + parent.string());
    }
    return inside;
}

// Fails, changing nothing, where pruning the entry would: a locked worktree.
Result<void, std::string> check_prunable(const WorktreePtr& worktree) {
    git_worktree_prune_options options;
    git_worktree_prune_options_init(&options, GIT_WORKTREE_PRUNE_OPTIONS_VERSION);
    options.flags = GIT_WORKTREE_PRUNE_VALID;
    const int prunable = git_worktree_is_prunable(worktree.get(), &options);
    if (prunable > 0) return Ok{};
    return err("Failed to prune worktree admin entry: " + last_error(GIT_ERROR).text());
}

// The canonical form of the path; none when it cannot be made.
std::optional<stdfs::path> resolved(const stdfs::path& path) {
    std::error_code error;
    stdfs::path canonical = stdfs::canonical(path, error);
    if (error) return std::nullopt;
    return canonical;
}

// git's entry for the worktree named `name` in the common git directory.
stdfs::path worktree_entry(const Repository& repository, std::string_view name) {
    return stdfs::path(git_repository_commondir(repository.get())) / "worktrees" /
           std::string(name);
}

// The canonical git directory of the worktree named `name`: git keeps it in the common git
// directory, whatever the folder of the worktree leads to.
std::optional<stdfs::path> own_git_dir(const Repository& repository, std::string_view name) {
    return resolved(worktree_entry(repository, name));
}

// The repository at `folder` (canonical) when it is the worktree whose git directory is
// `git_dir`: a folder reached through a link elsewhere opens some other repository, or none.
std::optional<Repository> open_if_worktree(const stdfs::path& folder, const stdfs::path& git_dir) {
    auto opened = repo::open(folder);
    if (!opened.ok()) return std::nullopt;
    const auto workdir = opened->workdir();
    if (!workdir || resolved(*workdir) != folder || resolved(opened->git_dir()) != git_dir) {
        return std::nullopt;
    }
    return std::move(opened).value();
}

// What tells one entry from another made at the same path: the folder itself and when its last
// change was (a folder made since may be given the inode of one removed), and the working folder
// its "gitdir" names.
struct EntrySeen {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    std::string gitdir;

    friend bool operator==(const EntrySeen&, const EntrySeen&) = default;
};

// The entry as it is now; none when no folder is there.
std::optional<EntrySeen> see_entry(const stdfs::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return EntrySeen{info.st_dev, info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec,
                     platform::read_file(entry / "gitdir").value_or(std::string())};
}

// Prunes the entry looked up when it is still the one found then: an entry made since at its
// path (its folder gone with ours moved aside) is another worktree's, left alone.
Result<void, std::string> prune_if_unchanged(const WorktreePtr& worktree, const stdfs::path& entry,
                                             const std::optional<EntrySeen>& seen) {
    if (!seen || see_entry(entry) != seen) return Ok{};
    auto pruned = prune(worktree, GIT_WORKTREE_PRUNE_VALID);
    if (!pruned.ok()) return err("Failed to prune worktree admin entry: " + pruned.error().text());
    return Ok{};
}

// Removes an entry libgit2 no longer takes for a worktree (it lacks "gitdir", "commondir" or
// "HEAD") and that no add is making (git and tarvic write "locked" first): what a prune cut off
// leaves, which would stop every later add of the artifact.
Result<void, std::string> remove_broken_entry(const stdfs::path& entry) {
    if (!see_entry(entry)) return Ok{};
    std::error_code error;
    if (stdfs::exists(stdfs::symlink_status(entry / "locked", error))) return Ok{};
    stdfs::remove_all(entry, error);
    if (error) return err("Failed to prune worktree admin entry: " + error.message());
    return Ok{};
}

}  // namespace

stdfs::path default_worktree_path(const stdfs::path& code_root, std::string_view artifact_id) {
    return code_root / ".worktrees" / std::string(artifact_id);
}

Result<std::optional<stdfs::path>, GitRemoteError> find_existing_worktree(
    const Repository& repository, std::string_view artifact_id) {
    using Found = std::optional<stdfs::path>;
    if (artifact_id_refusal(artifact_id)) return Found();
    // An add cut off leaves an entry that git validates as a worktree: it is no worktree to
    // answer, but one for the next add to finish, or to prune when its folder is gone.
    const auto unfinished = TRY(take_unfinished(repository, artifact_id));
    auto worktree = lookup(repository, artifact_id);
    if (!worktree.ok()) return Found();
    if (is_valid(*worktree)) return unfinished ? Found() : Found(own_workdir(*worktree));
    auto pruned = prune(*worktree, unfinished ? GIT_WORKTREE_PRUNE_LOCKED : 0);
    if (!pruned.ok()) {
        return err(
            GitRemoteError::unknown("Failed to prune invalid worktree: " + pruned.error().text()));
    }
    return Found();
}

Result<void, std::string> remove_worktree(const stdfs::path& repo_path,
                                          std::string_view artifact_id) {
    if (auto refusal = artifact_id_refusal(artifact_id)) return err(std::move(*refusal));
    auto repository = repo::open(repo_path);
    if (!repository.ok()) return err("Failed to open repository: " + repository.error().text());
    const stdfs::path main_workdir = repository->workdir().value_or(repo_path);
    const stdfs::path worktrees = main_workdir / ".worktrees";

    const stdfs::path own_entry = worktree_entry(*repository, artifact_id);
    auto worktree = lookup(*repository, artifact_id);
    const auto seen = worktree.ok() ? see_entry(own_entry) : std::nullopt;
    std::optional<stdfs::path> folder;
    if (worktree.ok()) folder = own_workdir(*worktree);
    // The folder git registers for the artifact's branch goes wherever it lies (a worktree
    // started with a parent folder of its own); any other only from inside ".worktrees".
    const bool registered = folder && has_branch_checked_out(*worktree, artifact_id);
    if (!folder) folder = worktrees / std::string(artifact_id);
    const auto entry =
        registered ? present(as_entry(*folder)) : TRY(present_inside(*folder, worktrees));
    if (worktree.ok()) TRY(check_prunable(*worktree));
    const auto failed = [&](const std::error_code& error) {
        return "Failed to remove worktree directory " + folder->string() + ": " + error.message();
    };
    // Moved aside in one step first: a command cut off later leaves the folder whole or gone.
    std::optional<worktree_removal::MovedAside> moved;
    if (entry) {
        auto aside = worktree_removal::MovedAside::move(*repository, *entry);
        if (!aside.ok()) return err(failed(aside.error()));
        moved.emplace(std::move(aside).value());
    }
    auto pruned = worktree.ok() ? prune_if_unchanged(*worktree, own_entry, seen)
                                : remove_broken_entry(own_entry);
    if (!pruned.ok()) {
        if (moved) (void)moved->put_back();
        return err(std::move(pruned).error());
    }
    if (moved) {
        auto removed = moved->remove();
        if (!removed.ok()) return err(failed(removed.error()));
    }
    return Ok{};
}

Result<std::optional<Repository>, std::string> open_discard_target(const stdfs::path& code_root,
                                                                   std::string_view artifact_id) {
    using Found = std::optional<Repository>;
    Repository main = TRY(repo::open_repository(code_root));
    const std::string id(artifact_id);
    std::optional<stdfs::path> chosen;
    std::optional<stdfs::path> registered_git_dir;
    if (!artifact_id_refusal(artifact_id)) {
        if (auto worktree = lookup(main, artifact_id); worktree.ok() && is_valid(*worktree)) {
            chosen = stdfs::path(git_worktree_path(worktree->get()));
            registered_git_dir = own_git_dir(main, artifact_id);
        }
    }
    if (!chosen) chosen = context::worktree_path_for(code_root, id);
    const auto folder = resolved(*chosen);
    if (!folder) return Found();
    if (registered_git_dir) {
        if (auto own = open_if_worktree(*folder, *registered_git_dir)) return own;
    }
    if (folder != resolved(code_root)) return Found();
    // The code root holds the artifact's work only while its branch is checked out there.
    if (repo::get_current_branch_name(main).value_or(std::string()) != "artifact/" + id) {
        return Found();
    }
    return Found(std::move(main));
}

Result<bool, std::string> artifact_has_active_worktree(const stdfs::path& code_root,
                                                       std::string_view artifact_id) {
    if (artifact_id_refusal(artifact_id)) return false;
    std::error_code ignored;
    if (stdfs::exists(
            stdfs::symlink_status(default_worktree_path(code_root, artifact_id), ignored))) {
        return true;
    }
    auto repository = repo::open(code_root);
    if (!repository.ok()) {
        if (repository.error().code == GIT_ENOTFOUND) return false;
        return err("Failed to open repository at " + code_root.string() + ": " +
                   repository.error().text());
    }
    auto exists = repo::local_branch_exists(*repository, "artifact/" + std::string(artifact_id));
    if (!exists.ok()) return err(exists.error().text());
    return *exists;
}

}  // namespace tarvic::git::worktree
