// Writing, reading and using the fork-point reference.
#include "git/queries/fork_point.h"

#include <git2.h>

#include "git/artifact_id.h"
#include "git/objects/loose_backend.h"
#include "git/repo.h"

namespace tarvic::git::fork_point {

// Stores one commit per artifact under a private reference and works out from it where the
// artifact's own work starts on a branch. Writing and reading both check the id before it becomes
// part of a reference name. The anchor lookup reads the stored commit first, then takes its merge
// base with the branch's tip, so it yields nothing until a fork point has been written.
std::string reference_name(std::string_view artifact_id) {
    return "refs/tarvic/fork-point/" + std::string(artifact_id);
}

Result<void, GitError> write_fork_point(const Repository& repository, std::string_view artifact_id,
                                        const ObjectId& commit) {
    if (auto refusal = artifact_id_refusal(artifact_id)) {
        return err(GitError{GIT_ERROR, GIT_ERROR_NONE, std::move(*refusal)});
    }
    const std::string name = reference_name(artifact_id);
    // Outside refs/heads git keeps a reflog only for references that have one already.
    int code = git_reference_ensure_log(repository.get(), name.c_str());
    if (code < 0) return err(last_error(code));
    git_oid oid;
    commit.to(oid);
    git_reference* raw = nullptr;
    const std::string message(REFLOG_MESSAGE);
    // Force lets a second write move the reference instead of failing because it exists. The log
    // was ensured first so that this update is recorded in it.
    code = git_reference_create(&raw, repository.get(), name.c_str(), &oid, /*force=*/1,
                                message.c_str());
    if (code < 0) return err(last_error(code));
    const ReferencePtr written(raw);
    return Ok{};
}

std::optional<ObjectId> read_fork_point(const Repository& repository,
                                        std::string_view artifact_id) {
    if (artifact_id_refusal(artifact_id)) return std::nullopt;
    git_oid oid;
    if (git_reference_name_to_id(&oid, repository.get(), reference_name(artifact_id).c_str()) < 0) {
        return std::nullopt;
    }
    return ObjectId::from(oid);
}

std::optional<ObjectId> own_work_anchor(const Repository& repository, std::string_view artifact_id,
                                        std::string_view branch) {
    const auto fork = read_fork_point(repository, artifact_id);
    if (!fork) return std::nullopt;
    auto tip = repo::resolve_commit(repository, "refs/heads/" + std::string(branch));
    // A branch that was renamed or deleted still gets an anchor, from whatever is checked out.
    if (!tip.ok()) tip = repo::resolve_commit(repository, "HEAD");
    if (!tip.ok()) return std::nullopt;
    git_oid one;
    git_oid two;
    tip->to(one);
    fork->to(two);
    git_oid base;
    if (const int code = git_merge_base(&base, repository.get(), &one, &two); code < 0) {
        // A history that cannot be read through is told to the command's watch all the same.
        (void)walk_error(repository.get(), code);
        return std::nullopt;
    }
    // While the fork point is an ancestor of the tip, this is the fork point itself; otherwise it
    // is an older commit both share.
    return ObjectId::from(base);
}

}  // namespace tarvic::git::fork_point
