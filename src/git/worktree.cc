// The active-worktree check on the default worktree location and the artifact branch.
#include "git/worktree.h"

#include "git/repo.h"

namespace tarvic::git::worktree {

namespace {
constexpr int NOT_FOUND = -3;  // GIT_ENOTFOUND
}

std::filesystem::path default_worktree_path(const std::filesystem::path& code_root,
                                            std::string_view artifact_id) {
    return code_root / ".worktrees" / std::string(artifact_id);
}

// The folder is looked at first, so when it is there the answer is true without opening the
// repository, even if that repository is missing or broken.
Result<bool, std::string> artifact_has_active_worktree(const std::filesystem::path& code_root,
                                                       std::string_view artifact_id) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as a worktree too. The error
    // code overload keeps a failed lookup from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(
            default_worktree_path(code_root, artifact_id), ignored))) {
        return true;
    }
    auto repository = repo::open(code_root);
    if (!repository.ok()) {
        // Without a repository there can be no branch, so this is an answer and not a failure.
        if (repository.error().code == NOT_FOUND) return false;
        return err("Failed to open repository at " + code_root.string() + ": " +
                   repository.error().text());
    }
    auto exists = repo::local_branch_exists(*repository, "artifact/" + std::string(artifact_id));
    if (!exists.ok()) return err(exists.error().text());
    return *exists;
}

}  // namespace tarvic::git::worktree
