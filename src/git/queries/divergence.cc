// Divergence classification: commit lists of both sides, patch ids of their changes and the local
// branch's reflog.
#include "git/queries/divergence.h"

#include <git2.h>

#include <algorithm>

#include "git/objects/commit_graph.h"
#include "git/queries/ancestry.h"
#include "git/queries/walk.h"
#include "git/repo.h"

namespace tarvic::git {

// Gives each kind with just the counts it prints: 2 ahead and 1 behind reads `Rewritten { ahead:
// 2, behind: 1 }`, while Ahead and Behind show one number. NoRemoteBranch prints `m_ahead`, as
// there is no second side to compare with.
std::string BranchDivergence::debug_form() const {
    const auto pair = [this](std::string_view name) {
        return std::string(name) + " { ahead: " + std::to_string(m_ahead) +
               ", behind: " + std::to_string(m_behind) + " }";
    };
    switch (m_kind) {
        case Kind::UpToDate:
            return "UpToDate";
        case Kind::Ahead:
            return "Ahead(" + std::to_string(m_ahead) + ")";
        case Kind::Behind:
            return "Behind(" + std::to_string(m_behind) + ")";
        case Kind::Rewritten:
            return pair("Rewritten");
        case Kind::Diverged:
            return pair("Diverged");
        case Kind::NoRemoteBranch:
            return "NoRemoteBranch(" + std::to_string(m_ahead) + ")";
    }
    // Reached only by a value outside the listed kinds. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return {};
}

}  // namespace tarvic::git

namespace tarvic::git::repo {
namespace {

// The id a reference name resolves to (a symbolic reference followed to its target).
std::optional<ObjectId> reference_id(const Repository& repository, const std::string& name) {
    git_oid oid;
    // Any failure counts as "no such reference", so callers see an empty optional and never an
    // error.
    if (git_reference_name_to_id(&oid, repository.get(), name.c_str()) < 0) return std::nullopt;
    return ObjectId::from(oid);
}

Result<TreePtr, GitError> tree_of(const CommitPtr& commit) {
    git_tree* raw = nullptr;
    const int code = git_commit_tree(&raw, commit.get());
    if (code < 0) return err(last_error(code));
    return TreePtr(raw);
}

// Identifies a commit by its change and not by its place in history, so a rebased copy can be
// matched with its original. The diff is taken against the first parent only, also for a merge.
// libgit2's patch id ignores whitespace and line numbers, so the same edit further down a file
// keeps its id.
Result<ObjectId, GitError> patch_id(const Repository& repository, const ObjectId& id) {
    git_oid oid;
    id.to(oid);
    git_commit* raw = nullptr;
    int code = git_commit_lookup(&raw, repository.get(), &oid);
    if (code < 0) return err(last_error(code));
    const CommitPtr commit(raw);
    const TreePtr tree = TRY(tree_of(commit));
    // Stays null for a root commit; libgit2 then diffs against an empty tree, and all the commit's
    // files count as added.
    TreePtr parent_tree;
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* parent_raw = nullptr;
        code = git_commit_parent(&parent_raw, commit.get(), 0);
        if (code < 0) return err(last_error(code));
        parent_tree = TRY(tree_of(CommitPtr(parent_raw)));
    }
    git_diff* diff_raw = nullptr;
    code =
        git_diff_tree_to_tree(&diff_raw, repository.get(), parent_tree.get(), tree.get(), nullptr);
    if (code < 0) return err(last_error(code));
    const DiffPtr diff(diff_raw);
    git_oid patch;
    code = git_diff_patchid(&patch, diff.get(), nullptr);
    if (code < 0) return err(last_error(code));
    return ObjectId::from(patch);
}

std::uint32_t narrow(std::size_t count) { return static_cast<std::uint32_t>(count); }

}  // namespace

Result<BranchDivergence, GitError> classify_divergence(const Repository& repository,
                                                       std::string_view remote,
                                                       std::string_view branch) {
    const auto local = reference_id(repository, "refs/heads/" + std::string(branch));
    // Without a local branch there is nothing to compare, and this is reported as up to date, not
    // as an error.
    if (!local) return BranchDivergence::up_to_date();
    const auto upstream =
        reference_id(repository, "refs/remotes/" + std::string(remote) + "/" + std::string(branch));
    if (!upstream) {
        // The whole history: from git's commit-graph file when there is one, else walked.
        auto count = commit_graph::count_reachable(repository, *local);
        if (!count) count = walk::count_lenient(repository, *local);
        return BranchDivergence::no_remote_branch(narrow(*count));
    }
    if (*local == *upstream) return BranchDivergence::up_to_date();

    // On the history: a walk that stops by dates would take origin's commits dated before the
    // local tip for local ones, and a branch only behind for one rewritten.
    const ancestry::Apart sides = TRY(ancestry::apart(repository, *local, *upstream));
    // The order follows the arguments of `apart`: the local tip went in first, so `only_one` holds
    // the commits that origin lacks.
    const std::vector<ObjectId>& local_only = sides.only_one;
    const std::vector<ObjectId>& remote_only = sides.only_two;
    const std::uint32_t ahead = narrow(local_only.size());
    const std::uint32_t behind = narrow(remote_only.size());
    if (ahead == 0) {
        return behind == 0 ? BranchDivergence::up_to_date() : BranchDivergence::behind_by(behind);
    }
    if (behind == 0) return BranchDivergence::ahead_by(ahead);

    // Patch ids need a diff for each commit, so they are computed only once both sides are known
    // to have commits of their own. If one cannot be made, the answer falls back to diverged
    // instead of failing.
    auto local_patches = patch_ids(repository, local_only);
    if (!local_patches.ok()) return BranchDivergence::diverged(ahead, behind);
    auto remote_patches = patch_ids(repository, remote_only);
    if (!remote_patches.ok()) return BranchDivergence::diverged(ahead, behind);
    // Each of origin's commits must have a local match, but not the reverse: remote patches {P1,
    // P2} against local {P2, P1, P3} count as rewritten, 3 ahead and 2 behind.
    const bool all_rewritten =
        std::all_of(remote_patches->begin(), remote_patches->end(), [&](const ObjectId& patch) {
            return std::find(local_patches->begin(), local_patches->end(), patch) !=
                   local_patches->end();
        });
    // The reflog is read only when the patches do not all match. It catches rewrites that change
    // the patches themselves, such as an amend or a squash, where the local branch once held
    // origin's tip.
    if (all_rewritten || remote_tip_in_local_reflog(repository, branch, *upstream)) {
        return BranchDivergence::rewritten(ahead, behind);
    }
    return BranchDivergence::diverged(ahead, behind);
}

Result<std::vector<ObjectId>, GitError> patch_ids(const Repository& repository,
                                                  const std::vector<ObjectId>& commits) {
    std::vector<ObjectId> ids;
    ids.reserve(commits.size());
    // Ids keep the order of `commits`, and the first failure ends the loop and discards those
    // already made.
    for (const ObjectId& commit : commits) ids.push_back(TRY(patch_id(repository, commit)));
    return ids;
}

bool remote_tip_in_local_reflog(const Repository& repository, std::string_view branch,
                                const ObjectId& remote_tip) {
    const std::string name = "refs/heads/" + std::string(branch);
    git_reflog* raw = nullptr;
    // An unreadable reflog is no evidence of a rewrite, so the answer is false.
    if (git_reflog_read(&raw, repository.get(), name.c_str()) < 0) return false;
    const ReflogPtr reflog(raw);
    git_oid tip;
    remote_tip.to(tip);
    const std::size_t entries = git_reflog_entrycount(reflog.get());
    for (std::size_t i = 0; i < entries; ++i) {
        const git_reflog_entry* entry = git_reflog_entry_byindex(reflog.get(), i);
        if (entry == nullptr) continue;
        const git_oid* moved_to = git_reflog_entry_id_new(entry);
        // Tested separately because libgit2 does not count a commit as its own descendant.
        if (git_oid_equal(moved_to, &tip)) return true;
        // The tip may lie below a recorded position without an entry of its own, as when one
        // fast-forward moved the branch several commits. Only 1 means yes; a negative code, for
        // instance for an old commit no longer in the repository, counts as no and the search goes
        // on.
        if (git_graph_descendant_of(repository.get(), moved_to, &tip) == 1) return true;
    }
    return false;
}

}  // namespace tarvic::git::repo
