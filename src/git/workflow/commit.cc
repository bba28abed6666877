// The artifact commit.
#include "git/workflow/commit.h"

#include <git2.h>

#include "base/unicode.h"
#include "git/artifact_id.h"
#include "git/handles.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/trailer.h"
#include "git/workflow/staging.h"

namespace tarvic::git::commit {
namespace {

// The text when it is UTF-8, else empty.
std::string utf8_or_empty(const char* text) {
    // Only the returned record is blanked for text that is not UTF-8. The commit itself is created
    // from the signature, so its name and email do not pass through here.
    if (text == nullptr || !unicode::is_valid_utf8(text)) return {};
    return text;
}

// The final message: with an artifact id, after checking the branch, with the trailer.
Result<std::string, std::string> final_message(const Repository& repository,
                                               std::string_view message,
                                               const std::optional<std::string>& artifact_id) {
    if (!artifact_id) return std::string(message);
    // The id is checked before the branch is read, so a malformed id is reported as such even on a
    // detached HEAD.
    if (auto refusal = artifact_id_refusal(*artifact_id)) return err(std::move(*refusal));
    const std::string current = TRY(repo::get_current_branch_name(repository));
    const std::string expected = "artifact/" + *artifact_id;
    if (current != expected) {
        return err("Not on artifact branch. Current: " + current + ", expected: " + expected);
    }
    return trailer::append_artifact_id_trailer(message, *artifact_id);
}

// Fails on a branch without commits, so commit_all cannot make a root commit.
Result<CommitPtr, std::string> head_commit(const Repository& repository) {
    git_reference* head_raw = nullptr;
    int code = git_repository_head(&head_raw, repository.get());
    if (code < 0) return err("Failed to get HEAD: " + last_error(code).text());
    const ReferencePtr head(head_raw);
    git_object* peeled = nullptr;
    code = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT);
    if (code < 0) return err("Failed to get parent commit: " + last_error(code).text());
    const ObjectPtr object(peeled);
    git_commit* commit = nullptr;
    code = git_commit_lookup(&commit, repository.get(), git_object_id(object.get()));
    if (code < 0) return err("Failed to get parent commit: " + last_error(code).text());
    return CommitPtr(commit);
}

// For failures other than a blocker: the empty second field tells callers that the repository's
// state was not what refused the commit.
CommitFailure failure(std::string text) { return CommitFailure{std::move(text), std::nullopt}; }

// Refuses to commit over a merge, cherry-pick or revert that git stopped, over unmerged entries
// or into a paused rebase.
Result<void, CommitFailure> check_committable(const Repository& repository,
                                              const std::optional<std::string>& artifact_id) {
    auto blocker = staging::commit_blocker(repository, "Failed to get index: ");
    if (!blocker.ok()) return err(failure(std::move(blocker).error()));
    if (!*blocker) return Ok{};
    // With an id, final_message has already found this to be the current branch. Without one the
    // name is looked up, and "HEAD" stands in when that fails, so the refusal still has a subject.
    const std::string branch = artifact_id
                                   ? "artifact/" + *artifact_id
                                   : repo::get_current_branch_name(repository).value_or("HEAD");
    return err(CommitFailure{staging::commit_blocker_text(**blocker, branch), *blocker});
}

Result<CommitHistoryItem, std::string> commit_all(const Repository& repository,
                                                  const std::string& text) {
    // The tree is not compared with the parent's, so an unchanged working tree still leads to a
    // commit.
    const TreePtr tree = TRY(
        staging::stage_into_tree(repository, "Failed to get index: ", "Failed to stage files: "));

    git_signature* signature_raw = nullptr;
    int code = git_signature_default(&signature_raw, repository.get());
    if (code < 0) return err("Failed to get signature: " + last_error(code).text());
    const SignaturePtr signature(signature_raw);
    const CommitPtr parent = TRY(head_commit(repository));
    // The array must hold as many entries as the count given to git_commit_create, here one. It
    // borrows the pointer, so `parent` has to outlive that call.
    const git_commit* parents[] = {parent.get()};
    git_oid id;
    // Naming "HEAD" makes libgit2 move the current branch to the new commit, which it refuses if
    // the branch tip is no longer the given parent. The null encoding stands for UTF-8.
    code = git_commit_create(&id, repository.get(), "HEAD", signature.get(), signature.get(),
                             nullptr, text.c_str(), tree.get(), 1, parents);
    if (code < 0) {
        // Moving the branch takes lock files of its own, so a lock can still be met here after
        // staging went through.
        return err(
            lock_files::failure_text(repository, last_error(code), "Failed to create commit: "));
    }
    // Read back for its time, so that the timestamp reported is the one stored in the commit.
    git_commit* created_raw = nullptr;
    code = git_commit_lookup(&created_raw, repository.get(), &id);
    if (code < 0) return err("Failed to find commit: " + last_error(code).text());
    const CommitPtr created(created_raw);

    const ObjectId object_id = ObjectId::from(id);
    // No diff is run here: the counts are zero and the file list is empty even when the commit
    // changed files. Readers of this record must not take them as measured.
    return CommitHistoryItem{
        .hash = object_id.hex(),
        .short_hash = object_id.short_hex(),
        .message = text,
        .author = utf8_or_empty(signature->name),
        .author_email = utf8_or_empty(signature->email),
        .timestamp = static_cast<std::int64_t>(git_commit_time(created.get())),
        .is_branch_commit = true,
        .additions = 0,
        .deletions = 0,
        .file_count = 0,
        .files = {},
        .files_truncated = false,
        .artifact_ids = trailer::extract_artifact_ids(text),
    };
}

}  // namespace

Result<CommitHistoryItem, CommitFailure> commit_codebase_changes(
    const std::filesystem::path& repo_path, std::string_view message,
    const std::optional<std::string>& artifact_id) {
    auto opened = repo::open(repo_path);
    if (!opened.ok()) return err(failure("Failed to open repository: " + opened.error().text()));
    // Only a reference into `opened`, which must stay alive until the commit is done.
    const Repository& repository = *opened;
    auto text = final_message(repository, message, artifact_id);
    if (!text.ok()) return err(failure(std::move(text).error()));
    // Has to stand before commit_all, which stages: a refusal here leaves the index as it was. The
    // step before it, final_message, only reads. TRY passes the failure on as it is, blocker
    // included, while the plain texts around it are wrapped by failure().
    TRY(check_committable(repository, artifact_id));
    auto item = commit_all(repository, *text);
    if (!item.ok()) return err(failure(std::move(item).error()));
    return std::move(item).value();
}

}  // namespace tarvic::git::commit
