// The commit identity, staging everything, and the plain commit.
#include "git/workflow/staging.h"

#include <git2.h>

#include "git/recovery/lock_files.h"
#include "git/repo.h"

namespace tarvic::git::staging {
namespace {

// Owns a buffer libgit2 fills.
struct Buffer {
    // Starts in libgit2's empty state, so the destructor can dispose it even when no call ever
    // filled it.
    git_buf buf = GIT_BUF_INIT;
    Buffer() = default;
    // A copy would hold the same pointer, and both destructors would free it.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { git_buf_dispose(&buf); }
};

// The configured value of `name`, or the fallback.
std::string config_value(git_config* config, const char* name, std::string_view fallback) {
    if (config == nullptr) return std::string(fallback);
    Buffer buffer;
    // A failed read of any kind, not just a missing key, gives the fallback. A key that is set to
    // nothing reads successfully and comes back as an empty string.
    if (git_config_get_string_buf(&buffer.buf, config, name) < 0) return std::string(fallback);
    // Copied out because the buffer is disposed on return.
    return std::string(buffer.buf.ptr, buffer.buf.size);
}

Result<IndexPtr, std::string> open_index(const Repository& repository, std::string_view failure) {
    git_index* raw = nullptr;
    // libgit2 hands out the repository's own index with one more reference, so successive calls
    // share the same entries in memory; the IndexPtr gives back only its reference.
    const int code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(std::string(failure) + last_error(code).text());
    return IndexPtr(raw);
}

// libgit2 calls this for every path its "add all" would add or remove: a positive answer skips it.
int skip_left_as_is(const char* path, const char* /*matched_pathspec*/, void* payload) {
    // The payload is the index that add_all passes along. Only 1 and 0 are returned, since a
    // negative answer would abort the whole add.
    return left_as_is(static_cast<git_index*>(payload), path) ? 1 : 0;
}

// Adds everything matching the pathspec, then writes the index: a lock in the way is named.
Result<void, std::string> add_all(const Repository& repository, const IndexPtr& index,
                                  const char* pathspec, std::string_view add_failure) {
    // git_strarray wants mutable strings, though libgit2 only reads a pathspec; hence the cast.
    char* specs[] = {const_cast<char*>(pathspec)};
    const git_strarray paths = {specs, 1};
    // This changes the index in memory only. The index is passed twice: as the target, and as the
    // payload in which skip_left_as_is looks up each path.
    int code =
        git_index_add_all(index.get(), &paths, GIT_INDEX_ADD_DEFAULT, skip_left_as_is, index.get());
    if (code < 0) return err(std::string(add_failure) + last_error(code).text());
    // Until this write succeeds, other git processes see the old index file.
    code = repo::keeping_index_mode(repo::index_file(repository),
                                    [&] { return git_index_write(index.get()); });
    if (code < 0) {
        return err(
            lock_files::failure_text(repository, last_error(code), "Failed to write index: "));
    }
    return Ok{};
}

}  // namespace

Result<SignaturePtr, std::string> get_signature(const Repository& repository) {
    git_config* raw = nullptr;
    // A configuration that cannot be opened is no error: the pointer stays null and config_value
    // then answers both fallbacks.
    const ConfigPtr config(git_repository_config(&raw, repository.get()) == 0 ? raw : nullptr);
    const std::string name = config_value(config.get(), "user.name", FALLBACK_NAME);
    const std::string email = config_value(config.get(), "user.email", FALLBACK_EMAIL);
    git_signature* signature = nullptr;
    // libgit2 rejects an empty name, so a "user.name" set to nothing fails here and does not take
    // the fallback.
    const int code = git_signature_now(&signature, name.c_str(), email.c_str());
    if (code < 0) return err("Failed to create signature: " + last_error(code).text());
    return SignaturePtr(signature);
}

std::optional<CommitBlocker> stopped_operation(const Repository& repository) {
    switch (git_repository_state(repository.get())) {
        case GIT_REPOSITORY_STATE_MERGE:
            return CommitBlocker::MergeInProgress;
        case GIT_REPOSITORY_STATE_CHERRYPICK:
        case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
            return CommitBlocker::CherryPickInProgress;
        case GIT_REPOSITORY_STATE_REVERT:
        case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
            return CommitBlocker::RevertInProgress;
        default:
            return std::nullopt;
    }
}

Result<std::optional<CommitBlocker>, std::string> commit_blocker(const Repository& repository,
                                                                 std::string_view index_failure) {
    // Opened first, so an unreadable index is reported even when a stopped merge would have been
    // the answer.
    const IndexPtr index = TRY(open_index(repository, index_failure));
    // Must come before the conflict check: a merge stopped on conflicts satisfies both, and the
    // conflict text advises running sync, which refuses a stopped merge.
    if (auto stopped = stopped_operation(repository)) return stopped;
    // Comes before the rebase check, so a rebase paused on unmerged files answers
    // UnresolvedConflicts, and RebaseInProgress once they are resolved.
    if (git_index_has_conflicts(index.get())) return CommitBlocker::UnresolvedConflicts;
    if (repo::check_rebase_in_progress(repository)) return CommitBlocker::RebaseInProgress;
    return std::optional<CommitBlocker>();
}

std::string commit_blocker_text(CommitBlocker blocker, std::string_view branch) {
    std::string text(branch);
    // Shared by the three operations only git can finish: "main" and "merge" give "main has a
    // merge in progress." and the advice.
    const auto stopped = [&](std::string_view operation) {
        return text + " has a " + std::string(operation) +
               " in progress. Finish or abort it with git; nothing was committed.";
    };
    switch (blocker) {
        case CommitBlocker::UnresolvedConflicts:
            return text +
                   " has unresolved conflicts. Resolve them, then run sync without a message to "
                   "continue (or abort the rebase); nothing was committed.";
        case CommitBlocker::RebaseInProgress:
            return text +
                   " has a rebase in progress. Run sync without a message to continue it (or "
                   "abort the rebase); nothing was committed.";
        case CommitBlocker::MergeInProgress:
            return stopped("merge");
        case CommitBlocker::CherryPickInProgress:
            return stopped("cherry-pick");
        case CommitBlocker::RevertInProgress:
            return stopped("revert");
    }
    // Reached only by a value outside the enumerators.
    return text;
}

std::string_view commit_blocker_status(CommitBlocker blocker) {
    switch (blocker) {
        case CommitBlocker::UnresolvedConflicts:
            return "conflicts_unresolved";
        case CommitBlocker::RebaseInProgress:
            return "rebase_in_progress";
        case CommitBlocker::MergeInProgress:
        case CommitBlocker::CherryPickInProgress:
        case CommitBlocker::RevertInProgress:
            break;
    }
    return "operation_in_progress";
}

bool left_as_is(git_index* index, const char* path) {
    // Stage 0 holds merged entries only. An unmerged path has stages 1 to 3, so it is not found
    // and "add all" does not skip it.
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    if (entry == nullptr) return false;
    // The two marks live in different words of the entry: assume-unchanged in flags, skip-worktree
    // in flags_extended.
    return (entry->flags & GIT_INDEX_ENTRY_VALID) != 0 ||
           (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

Result<void, std::string> stage_all(const Repository& repository) {
    const IndexPtr index = TRY(open_index(repository, "Failed to get repository index: "));
    return add_all(repository, index, ".", "Failed to stage files: ");
}

Result<TreePtr, std::string> stage_into_tree(const Repository& repository,
                                             std::string_view index_failure,
                                             std::string_view add_failure) {
    const IndexPtr index = TRY(open_index(repository, index_failure));
    // The index is on disk before the tree is built, so a later failure leaves the changes staged.
    TRY(add_all(repository, index, "*", add_failure));
    git_oid tree_id;
    // Writes the tree from the index in memory, and fails while that holds unmerged entries.
    int code = git_index_write_tree(&tree_id, index.get());
    if (code < 0) return err("Failed to write tree: " + last_error(code).text());
    git_tree* tree = nullptr;
    // Writing gives only an id, while git_commit_create needs the tree object.
    code = git_tree_lookup(&tree, repository.get(), &tree_id);
    if (code < 0) return err("Failed to find tree: " + last_error(code).text());
    return TreePtr(tree);
}

Result<ObjectId, std::string> create_commit(const Repository& repository,
                                            std::string_view message) {
    // Comes before staging, so a signature that cannot be made leaves the index untouched.
    const SignaturePtr signature = TRY(get_signature(repository));
    const TreePtr tree = TRY(stage_into_tree(
        repository, "Failed to get repository index: ", "Failed to add files to index: "));
    // A repository without commits gets a root commit.
    CommitPtr parent;
    // Any failure to resolve HEAD leaves the parent null. If the branch does have a tip,
    // git_commit_create then refuses, because the first parent must be that tip.
    if (auto head = repo::resolve_commit(repository, "HEAD"); head.ok()) {
        git_oid head_id;
        head->to(head_id);
        git_commit* parent_raw = nullptr;
        if (git_commit_lookup(&parent_raw, repository.get(), &head_id) == 0) {
            parent.reset(parent_raw);
        }
    }
    // Borrowed from `parent`, which must outlive the call. Without a parent the array holds one
    // null, and the count of 0 keeps libgit2 from reading it.
    const git_commit* parents[] = {parent.get()};
    // A string_view need not end in a null character, which the C call relies on.
    const std::string text(message);
    git_oid commit_id;
    // Naming "HEAD" moves the checked-out branch to the new commit in the same call. The tree is
    // not compared with the parent's, so a commit is made even when nothing changed.
    const int code =
        git_commit_create(&commit_id, repository.get(), "HEAD", signature.get(), signature.get(),
                          nullptr, text.c_str(), tree.get(), parent ? 1 : 0, parents);
    if (code < 0) {
        return err(
            lock_files::failure_text(repository, last_error(code), "Failed to create commit: "));
    }
    return ObjectId::from(commit_id);
}

}  // namespace tarvic::git::staging
