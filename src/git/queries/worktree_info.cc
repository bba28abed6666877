// Reading an artifact's worktree through libgit2's worktree API.
#include "git/queries/worktree_info.h"

#include <git2.h>

#include "base/utf8.h"
#include "git/artifact_id.h"
#include "git/repo.h"

namespace tarvic::git::worktree {

namespace stdfs = std::filesystem;

// Finds an artifact's linked worktree from the main repository and reads its folder and HEAD. The
// id doubles as git's name for the worktree: lookup and validation go through the main repository,
// after which the worktree is opened as a repository of its own. Opening it for use starts from
// that same description, so both share one notion of a missing worktree.
Result<WorktreePtr, GitError> lookup(const Repository& repository, std::string_view name) {
    git_worktree* raw = nullptr;
    // A string_view need not end in a null character, which the C call requires.
    const std::string worktree_name(name);
    const int code = git_worktree_lookup(&raw, repository.get(), worktree_name.c_str());
    if (code < 0) return err(last_error(code));
    return WorktreePtr(raw);
}

bool is_valid(const WorktreePtr& worktree) { return git_worktree_validate(worktree.get()) == 0; }

Result<std::string, std::string> get_head_short_hash(const Repository& repository) {
    git_reference* raw = nullptr;
    int code = git_repository_head(&raw, repository.get());
    // A branch without commits ends here as well, since libgit2 then has no HEAD to resolve.
    if (code < 0) return err("No HEAD: " + last_error(code).text());
    const ReferencePtr head(raw);
    git_object* commit_raw = nullptr;
    code = git_reference_peel(&commit_raw, head.get(), GIT_OBJECT_COMMIT);
    if (code < 0) return err("HEAD is not a commit: " + last_error(code).text());
    const ObjectPtr commit(commit_raw);
    return ObjectId::from(*git_object_id(commit.get())).short_hex();
}

Result<std::optional<WorktreeInfo>, std::string> get_worktree_for_artifact(
    const stdfs::path& code_root, std::string_view artifact_id) {
    using Found = std::optional<WorktreeInfo>;
    // Tested before the repository is opened, so a refused id gives none even where code_root
    // would fail to open.
    if (artifact_id_refusal(artifact_id)) return Found();
    auto repository = repo::open(code_root);
    if (!repository.ok()) return err("Failed to open repository: " + repository.error().text());
    auto worktree = lookup(*repository, artifact_id);
    // Any lookup error, not just an unknown name, is answered with none.
    if (!worktree.ok() || !is_valid(*worktree)) return Found();
    // HEAD and the working directory must come from the worktree's own handle; those of
    // `repository` belong to code_root.
    auto own = repo::open(git_worktree_path(worktree->get()));
    if (!own.ok()) return err("Failed to open worktree repo: " + own.error().text());
    const auto workdir = own->workdir();
    if (!workdir) return err(std::string("Worktree has no working directory"));
    // The branch is composed from the id, not read from HEAD, so it stays the same if something
    // else is checked out there. An unreadable HEAD only empties the hash.
    return Found(WorktreeInfo{
        .path = utf8::lossy(workdir->string()),
        .branch = "artifact/" + std::string(artifact_id),
        .head_short_hash = get_head_short_hash(*own).value_or(std::string()),
        .artifact_id = std::string(artifact_id),
    });
}

Result<std::optional<Repository>, std::string> open_operative_repo(const stdfs::path& code_root,
                                                                   std::string_view artifact_id) {
    using Found = std::optional<Repository>;
    const auto info = TRY(get_worktree_for_artifact(code_root, artifact_id));
    if (!info) return Found();
    auto opened = repo::open(info->path);
    if (!opened.ok()) {
        return err("Failed to open worktree repo at " + info->path + ": " + opened.error().text());
    }
    return Found(std::move(opened).value());
}

}  // namespace tarvic::git::worktree
