// Branch counts, tip summary, existence tests and the conflict test, on libgit2.
#include "git/queries/branch.h"

#include <git2.h>

#include <initializer_list>
#include <span>

#include "base/unicode.h"
#include "git/errors.h"
#include "git/objects/lookup.h"
#include "git/objects/loose_backend.h"
#include "git/queries/ancestry.h"
#include "git/repo.h"
#include "git/trailer.h"

namespace tarvic::git::branch {
namespace {

// Built as a full ref name, so "main" becomes "refs/heads/main" and a tag or remote branch also
// called "main" is not picked instead.
std::string heads(std::string_view branch) { return "refs/heads/" + std::string(branch); }
std::string remotes(std::string_view branch) {
    return "refs/remotes/origin/" + std::string(branch);
}

using objects::failure_text;

// The number of commits reachable from `start` and from none of `hidden`, on the history whatever
// the commits' dates.
Result<std::uint64_t, std::string> count_walk(const Repository& repository, const ObjectId& start,
                                              std::initializer_list<ObjectId> hidden) {
    // The span only borrows the list's backing array, which lives until the caller's full
    // expression ends. That covers this call, so the span must not be kept beyond it.
    return texted(ancestry::count_only_from(
        repository, start, std::span<const ObjectId>(hidden.begin(), hidden.size())));
}

// Histories with no common ancestor come back as an error from libgit2, not as an empty id, so
// callers never walk from a made-up base.
Result<ObjectId, std::string> merge_base_of(const Repository& repository, const ObjectId& one,
                                            const ObjectId& two) {
    git_oid a;
    git_oid b;
    one.to(a);
    two.to(b);
    git_oid base;
    const int code = git_merge_base(&base, repository.get(), &a, &b);
    if (code < 0) return err(walk_error(repository.get(), code).text());
    return ObjectId::from(base);
}

// The text when it is UTF-8, else empty.
std::string utf8_or_empty(const char* text) {
    // The null test comes first because libgit2 hands back null for a missing message.
    if (text == nullptr || !unicode::is_valid_utf8(text)) return {};
    return text;
}

}  // namespace

Result<ObjectId, std::string> branch_tip(const Repository& repository, std::string_view branch) {
    git_object* raw = nullptr;
    const int code = git_revparse_single(&raw, repository.get(), heads(branch).c_str());
    if (code < 0) return err(failure_text(code));
    // Owned before the peel, so the parsed object is freed on each way out. The peel yields a
    // second object that needs its own handle.
    const ObjectPtr object(raw);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) == 0) {
        const ObjectPtr commit(peeled);
        return ObjectId::from(*git_object_id(commit.get()));
    }
    return texted(repo::resolve_commit(repository, "HEAD"));
}

// Say the branch has 5 commits past the merge base, the fork point is the 2nd of them, origin's
// copy stands at the 3rd, and the base has gained 2. The counts are then 3 on the branch, 2
// unpushed, 0 behind the remote and 2 behind the base.
Result<BranchCounts, std::string> branch_counts(const Repository& repository,
                                                std::string_view branch, std::string_view base,
                                                const std::optional<ObjectId>& fork_point) {
    const ObjectId tip = TRY(branch_tip(repository, branch));
    const ObjectId merge_base = TRY(texted(repo::resolve_merge_base(repository, base, tip)));
    BranchCounts counts;
    counts.branch_commit_count =
        TRY(count_walk(repository, tip, {fork_point ? *fork_point : merge_base}));
    // Failing to resolve origin's copy is not an error here: the branch counts as never pushed, so
    // its whole commit count is unpushed.
    auto origin = repo::resolve_commit(repository, remotes(branch));
    counts.unpushed_commit_count = origin.ok()
                                       ? TRY(count_walk(repository, tip, {*origin, merge_base}))
                                       : counts.branch_commit_count;
    counts.commits_behind_remote = count_commits_behind_remote(repository, branch).value_or(0);
    const ObjectId base_commit = TRY(texted(repo::resolve_base_commit(repository, base)));
    counts.commits_behind_base = TRY(count_walk(repository, base_commit, {merge_base}));
    return counts;
}

// The walk starts at origin's commit and hides the merge base with the tip. If the tip is 2
// commits past that base and origin 3, the result is 3; the branch's own 2 play no part.
Result<std::uint64_t, std::string> count_commits_behind_remote(const Repository& repository,
                                                               std::string_view branch) {
    git_oid oid;
    const int code = git_reference_name_to_id(&oid, repository.get(), remotes(branch).c_str());
    if (code < 0) return err(failure_text(code));
    const ObjectId origin = ObjectId::from(oid);
    const ObjectId tip = TRY(branch_tip(repository, branch));
    const ObjectId merge_base = TRY(merge_base_of(repository, tip, origin));
    return count_walk(repository, origin, {merge_base});
}

CommitHistoryItem commit_item(const git_commit* commit, bool is_branch_commit) {
    const ObjectId id = ObjectId::from(*git_commit_id(commit));
    // The string is built within this statement, while the temporary being trimmed is still alive.
    // A message that is not UTF-8 ends up empty and so yields no artifact ids.
    const std::string message(unicode::trim(utf8_or_empty(git_commit_message(commit))));
    const git_signature* author = git_commit_author(commit);
    CommitHistoryItem item;
    item.hash = id.hex();
    item.short_hash = item.hash.substr(0, 7);
    item.author = author != nullptr ? utf8_or_empty(author->name) : std::string();
    item.author_email = author != nullptr ? utf8_or_empty(author->email) : std::string();
    // This is the committer's time, although the name and email above are the author's; the two
    // can differ after an amend or a rebase.
    item.timestamp = static_cast<std::int64_t>(git_commit_time(commit));
    item.is_branch_commit = is_branch_commit;
    item.artifact_ids = trailer::extract_artifact_ids(message);
    item.message = message;
    return item;
}

// Unlike branch_tip, this has no fallback to HEAD, so a summary is never taken from another
// branch's commit.
std::optional<CommitHistoryItem> head_commit_summary(const Repository& repository,
                                                     std::string_view branch) {
    auto tip = repo::resolve_commit(repository, heads(branch));
    if (!tip.ok()) return std::nullopt;
    git_oid oid;
    tip->to(oid);
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repository.get(), &oid) < 0) return std::nullopt;
    const CommitPtr commit(raw);
    return commit_item(commit.get(), true);
}

Result<bool, std::string> check_conflicts_with_base(const Repository& repository,
                                                    std::string_view branch, std::string_view base,
                                                    const std::optional<ObjectId>& fork_point) {
    const ObjectId base_commit = TRY(texted(repo::resolve_base_commit(repository, base)));
    const ObjectId tip = TRY(branch_tip(repository, branch));
    // Worked out even when a fork point is given, so unrelated histories fail here in either case.
    const ObjectId merge_base = TRY(merge_base_of(repository, tip, base_commit));
    const TreePtr ours = TRY(objects::commit_tree(repository, tip));
    const TreePtr theirs = TRY(objects::commit_tree(repository, base_commit));
    const TreePtr ancestor =
        TRY(objects::commit_tree(repository, fork_point ? *fork_point : merge_base));
    // Where one side has not moved from the ancestor, the merge takes the other side whole.
    const git_oid* ancestor_id = git_tree_id(ancestor.get());
    // Trees are compared, not commits, so a side whose commits cancel out, such as a change and
    // its revert, also counts as unmoved.
    if (git_oid_equal(ancestor_id, git_tree_id(theirs.get())) ||
        git_oid_equal(ancestor_id, git_tree_id(ours.get()))) {
        return false;
    }
    // The merge result is an in-memory index; neither the repository's own index nor the working
    // directory is touched.
    git_index* raw = nullptr;
    const int code =
        git_merge_trees(&raw, repository.get(), ancestor.get(), ours.get(), theirs.get(), nullptr);
    if (code < 0) return err(failure_text(code));
    const IndexPtr merged(raw);
    // Conflicts do not make the merge call fail. They are recorded as entries in the resulting
    // index, so a negative code above means the merge could not be computed at all.
    return git_index_has_conflicts(merged.get()) != 0;
}

bool has_remote_tracking_branch(const Repository& repository, std::string_view branch) {
    git_reference* raw = nullptr;
    const int code = git_reference_lookup(&raw, repository.get(), remotes(branch).c_str());
    // Takes ownership of the found reference; after a failed lookup it holds null.
    const ReferencePtr found(raw);
    return code == 0;
}

bool local_branch_exists(const Repository& repository, std::string_view branch) {
    auto exists = repo::local_branch_exists(repository, branch);
    return exists.ok() && *exists;
}

}  // namespace tarvic::git::branch
