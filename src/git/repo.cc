// Opening repositories, reading HEAD and repository state, commit walks and fetching one branch,
// through libgit2.
#include "git/repo.h"

#include <git2.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <array>
#include <span>

#include "base/unicode.h"
#include "base/utf8.h"
#include "git/objects/loose_backend.h"
#include "platform/io.h"

namespace tarvic::git {

// libgit2 ends this path with a slash, which path's "/" operator does not double, so callers can
// append names to it directly.
std::filesystem::path Repository::git_dir() const { return git_repository_path(get()); }

std::optional<std::filesystem::path> Repository::workdir() const {
    // Null marks a bare repository. It is tested before the path is built, since a path cannot be
    // constructed from a null pointer.
    const char* dir = git_repository_workdir(get());
    if (dir == nullptr) return std::nullopt;
    return std::filesystem::path(dir);
}

std::filesystem::path objects_folder(git_repository* repository) {
    // The common directory, not git_dir(): for a linked worktree the latter is
    // ".git/worktrees/<name>", which holds no objects of its own.
    const char* common = git_repository_commondir(repository);
    return std::filesystem::path(common != nullptr ? common : "") / "objects";
}

}  // namespace tarvic::git

namespace tarvic::git::repo {
namespace {

// Both the test for a branch reference and the length cut off it, so "refs/heads/feature" gives
// "feature".
constexpr std::string_view HEADS_PREFIX = "refs/heads/";

// The branch a stopped interactive or merge rebase works on, from "rebase-merge/head-name".
std::optional<std::string> rebasing_branch(const Repository& repository) {
    // git_dir() is the worktree's own, so a rebase stopped in another worktree is not found here.
    // A file that cannot be read counts as no rebase.
    const auto read = platform::read_file(repository.git_dir() / "rebase-merge" / "head-name");
    if (!read.ok()) return std::nullopt;
    const std::string& text = *read;
    // The file ends in a newline, which must not become part of the branch name. The view points
    // into the result held by `read`, so the name is copied out before returning.
    const std::string_view trimmed = unicode::trim(text);
    // A rebase started from a detached HEAD has "detached HEAD" in this file instead of a
    // reference: there is no branch to name then.
    if (!trimmed.starts_with(HEADS_PREFIX)) return std::nullopt;
    return std::string(trimmed.substr(HEADS_PREFIX.size()));
}

// libgit2 1.5.1 reports its refusal of a repository that another user owns as the missing
// "safe.directory" setting (code -3), which callers would take for "no repository here". The
// refusal gets its own code and text back.
GitError owner_refusal_restored(GitError error, const std::filesystem::path& path) {
    // All three must match. A plain missing repository has the same code but class Repository, and
    // has to pass through unchanged for callers that test for -3.
    if (error.code != GIT_ENOTFOUND || error.klass != GIT_ERROR_CONFIG ||
        error.message.find("'safe.directory'") == std::string::npos) {
        return error;
    }
    return GitError{GIT_EOWNER, GIT_ERROR_CONFIG,
                    "repository path '" + path.string() + "' is not owned by current user"};
}

// Gives the object the revision names, whatever its type; a tag object is not followed to its
// commit here, which is left to peel_to_commit.
Result<ObjectPtr, GitError> revparse(const Repository& repository, const std::string& revision) {
    git_object* raw = nullptr;
    const int code = git_revparse_single(&raw, repository.get(), revision.c_str());
    if (code < 0) return err(last_error(code));
    return ObjectPtr(raw);
}

// Follows an annotated tag down to its commit and fails for an object that leads to none, such as
// a blob. The peeled object is a new one with its own owner, and its id is copied out before that
// owner frees it.
Result<ObjectId, GitError> peel_to_commit(const ObjectPtr& object) {
    git_object* raw = nullptr;
    const int code = git_object_peel(&raw, object.get(), GIT_OBJECT_COMMIT);
    if (code < 0) return err(last_error(code));
    const ObjectPtr commit(raw);
    return ObjectId::from(*git_object_id(commit.get()));
}

}  // namespace

// The library has to be initialized before its first call. The error is read straight after the
// failing call, then passed through owner_refusal_restored, so open_repository reports the
// ownership refusal as well.
Result<Repository, GitError> open(const std::filesystem::path& path) {
    ensure_initialized();
    git_repository* raw = nullptr;
    const int code = open_repository_handle(&raw, path, GIT_REPOSITORY_OPEN_NO_SEARCH);
    if (code < 0) return err(owner_refusal_restored(last_error(code), path));
    return Repository(RepositoryPtr(raw));
}

Result<Repository, GitError> open_alongside(const Repository& repository, git_index* index) {
    // An index read case-insensitively is sorted on its first look-up: here, on this thread.
    (void)git_index_get_byindex(index, 0);
    // Opened by the git directory already found, so a linked worktree's handle leads to the same
    // HEAD and state rather than the main worktree's.
    Repository other = TRY(open(repository.git_dir()));
    // The new handle takes a reference of its own on the index; the caller keeps, and still has to
    // release, the one it holds.
    const int code = git_repository_set_index(other.get(), index);
    if (code < 0) return err(last_error(code));
    return other;
}

// Wraps open() for callers that only show the failure: the code survives just as text inside the
// message, so one that must branch on it uses open() instead.
Result<Repository, std::string> open_repository(const std::filesystem::path& path) {
    auto repository = open(path);
    if (!repository.ok()) {
        return err("Failed to open repository at '" + path.string() +
                   "': " + repository.error().text());
    }
    return std::move(repository).value();
}

std::optional<Repository> discover(const std::filesystem::path& path) {
    ensure_initialized();
    git_repository* raw = nullptr;
    // Without the NO_SEARCH flag the search climbs through the parents: from "app/src" it finds
    // "app". A refusal, such as one over ownership, also ends as none, so the two cannot be told
    // apart here.
    if (open_repository_handle(&raw, path, 0) < 0) return std::nullopt;
    return Repository(RepositoryPtr(raw));
}

Result<std::string, std::string> get_current_branch_name(const Repository& repository) {
    git_reference* raw = nullptr;
    // Resolves HEAD to the reference it leads to. A branch without commits fails here, while a
    // detached HEAD succeeds and comes back as a reference that is no branch.
    const int code = git_repository_head(&raw, repository.get());
    if (code < 0) return err("Failed to get HEAD: " + last_error(code).text());
    const ReferencePtr head(raw);
    if (git_reference_is_branch(head.get())) {
        const char* name = nullptr;
        // The name belongs to `head` and is copied before that is freed. A name that is not valid
        // UTF-8 is answered with "HEAD" instead of an error.
        if (git_branch_name(&name, head.get()) < 0 || name == nullptr ||
            !unicode::is_valid_utf8(name)) {
            return std::string("HEAD");
        }
        return std::string(name);
    }
    // Asked only once HEAD proved detached, so a "head-name" file never overrides a branch that is
    // checked out.
    if (auto branch = rebasing_branch(repository)) return std::move(*branch);
    return err(std::string("Repository is in detached HEAD state"));
}

std::string shown_path(const std::filesystem::path& path) {
    // The loop below stops at one character so that the root stays "/"; "/w/app/" becomes
    // "/w/app".
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return utf8::lossy(text);
}

std::string shown_workdir(const Repository& repository) {
    return shown_path(repository.workdir().value_or(repository.git_dir()));
}

std::optional<std::string> head_target(const Repository& repository) {
    git_reference* raw = nullptr;
    // Looks up HEAD itself without following it, so a branch that has no commit yet is still
    // named, where git_repository_head would fail.
    if (git_reference_lookup(&raw, repository.get(), "HEAD") < 0) return std::nullopt;
    const ReferencePtr head(raw);
    // Null when HEAD holds a commit id directly, which is the detached case.
    const char* target = git_reference_symbolic_target(head.get());
    if (target == nullptr) return std::nullopt;
    return std::string(target);
}

Result<bool, GitError> local_branch_exists(const Repository& repository, std::string_view name) {
    // A NUL would cut the name short and name another branch.
    if (name.find('\0') != std::string_view::npos) return false;
    git_reference* raw = nullptr;
    // The view need not end in a NUL, which the C call relies on, hence the copy.
    const std::string branch(name);
    const int code = git_branch_lookup(&raw, repository.get(), branch.c_str(), GIT_BRANCH_LOCAL);
    // Takes ownership before the code is looked at, so no return below can leak the reference;
    // after a failed look-up it holds null.
    const ReferencePtr found(raw);
    if (code == 0) return true;
    if (code == GIT_ENOTFOUND || code == GIT_EINVALIDSPEC) return false;
    return err(last_error(code));
}

bool check_rebase_in_progress(const Repository& repository) {
    const std::filesystem::path dir = repository.git_dir();
    // The first two are folders of the two rebase backends ("rebase-apply" also serves "git am"),
    // the others files git keeps until the merge or cherry-pick is concluded or aborted. Existence
    // is enough; nothing is read.
    for (const char* entry : {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD"}) {
        // The overload taking an error code does not throw on a failed look-up but answers false,
        // and the next name is tried.
        std::error_code ignored;
        if (std::filesystem::exists(dir / entry, ignored)) return true;
    }
    return false;
}

Result<ObjectId, GitError> resolve_commit(const Repository& repository, std::string_view revision) {
    return peel_to_commit(TRY(revparse(repository, std::string(revision))));
}

Result<ObjectId, GitError> resolve_base_commit(const Repository& repository,
                                               std::string_view base) {
    const std::string local = "refs/heads/" + std::string(base);
    const std::string remote = "refs/remotes/origin/" + std::string(base);
    const bool stacked = base.starts_with("artifact/");
    // For "main" the order is refs/remotes/origin/main, then refs/heads/main; for "artifact/TRV-1"
    // it is the reverse. Full reference names keep a tag of the same name from being picked.
    const std::array<const std::string*, 2> order = {stacked ? &local : &remote,
                                                     stacked ? &remote : &local};
    auto object = revparse(repository, *order[0]);
    // Whatever made the first attempt fail leads here, not just a missing reference. Peeling comes
    // after the choice, so a reference that resolves but does not peel is an error and the other
    // is not tried.
    if (!object.ok()) object = revparse(repository, *order[1]);
    if (!object.ok()) return err(std::move(object).error());
    return peel_to_commit(*object);
}

Result<ObjectId, GitError> resolve_merge_base(const Repository& repository, std::string_view base,
                                              const ObjectId& head) {
    const ObjectId base_commit = TRY(resolve_base_commit(repository, base));
    git_oid one;
    git_oid two;
    head.to(one);
    base_commit.to(two);
    git_oid merge_base;
    // Histories without a common ancestor also end in a negative code, so they are an error and
    // not an empty result.
    int code = git_merge_base(&merge_base, repository.get(), &one, &two);
    if (code < 0) return err(walk_error(repository.get(), code));
    git_commit* raw = nullptr;
    // The commit is loaded only to prove that it can be read; the answer is the id itself.
    code = git_commit_lookup(&raw, repository.get(), &merge_base);
    if (code < 0) return err(last_error(code));
    const CommitPtr commit(raw);
    return ObjectId::from(merge_base);
}

Result<void, GitError> force_checkout_head(const Repository& repository) {
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = GIT_CHECKOUT_FORCE;
    // Checkout writes the index file as well as the working tree, so it runs inside
    // keeping_index_mode to leave the file's permission bits as they were.
    const int code = keeping_index_mode(
        index_file(repository), [&] { return git_checkout_head(repository.get(), &options); });
    if (code < 0) return err(last_error(code));
    return Ok{};
}

std::filesystem::path index_file(const Repository& repository) {
    return repository.git_dir() / "index";
}

// A failure to give the bits back is not the write's: the index written stands, readable by git.
int keeping_index_mode(const std::filesystem::path& index_file, const std::function<int()>& write) {
    struct stat before {};
    // Without an index beforehand there are no bits to restore, and a newly made file keeps those
    // it was created with.
    const bool existed = ::stat(index_file.c_str(), &before) == 0;
    const int code = write();
    struct stat after {};
    // Looked up by path again, since the write may put a new file in place of the old one. The
    // mask drops the file type: an index of 0664 rewritten as 0644 gets 0664 back, and equal bits
    // need no chmod. This runs even when the write failed.
    if (existed && ::stat(index_file.c_str(), &after) == 0 &&
        (after.st_mode & 07777) != (before.st_mode & 07777)) {
        (void)::chmod(index_file.c_str(), before.st_mode & 07777);
    }
    return code;
}

}  // namespace tarvic::git::repo
