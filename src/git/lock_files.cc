// Finding git's lock files of a checkout and naming them.
#include "git/lock_files.h"

#include <git2.h>
#include <sys/stat.h>

#include "git/repo.h"

namespace tarvic::git::lock_files {
namespace {

namespace stdfs = std::filesystem;

// lstat looks at the entry itself, so a symlink whose target is gone still counts as a lock. A
// failure for whatever reason, not only a missing entry, gives false.
bool lock_exists(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string held_text(const stdfs::path& lock, const stdfs::path& repository) {
    const std::string name = repo::shown_path(lock);
    return name + " exists: a git command is running in " + repo::shown_path(repository) +
           ", or one was cut off. If none is running, remove " + name +
           " and run the command again.";
}

// Returns at the first hit: index.lock, then HEAD.lock, then the references in the caller's order.
// Each reference must be a full name, since it is used as a path below the common folder.
std::optional<stdfs::path> first_held(const Repository& repository,
                                      std::span<const std::string> references) {
    const stdfs::path git_dir = repository.git_dir();
    for (const char* file : {"index.lock", "HEAD.lock"}) {
        if (lock_exists(git_dir / file)) return git_dir / file;
    }
    // In a linked worktree git_dir is main/.git/worktrees/wt while this is main/.git, so
    // refs/heads/artifact/X is looked up as main/.git/refs/heads/artifact/X.lock.
    const stdfs::path common = git_repository_commondir(repository.get());
    for (const std::string& reference : references) {
        const stdfs::path lock = common / (reference + ".lock");
        if (lock_exists(lock)) return lock;
    }
    return std::nullopt;
}

std::optional<std::string> held_refusal(const Repository& repository,
                                        std::span<const std::string> references) {
    const auto lock = first_held(repository, references);
    if (!lock) return std::nullopt;
    return held_text(*lock, repo::shown_workdir(repository));
}

}  // namespace tarvic::git::lock_files
