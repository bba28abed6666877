// Discarding uncommitted changes with a hard reset and a checkout that removes untracked files,
// both limited to the paths outside the product's reserved folder.
#include "git/workflow/revert.h"

#include <git2.h>

#include "git/handles.h"
#include "git/repo.h"

namespace tarvic::git::revert {
namespace {

// Every path but the reserved ".tarvic" folder and what lies below it: a project may keep its
// records there, untracked, and those are no uncommitted work of the code.
char RESERVED_EXCLUDED[] = "!.tarvic";
char EVERY_PATH[] = "*";
char* OUTSIDE_RESERVED[] = {RESERVED_EXCLUDED, EVERY_PATH};

}  // namespace

Result<void, GitError> discard_uncommitted_changes(const Repository& repository) {
    git_reference* head_raw = nullptr;
    int code = git_repository_head(&head_raw, repository.get());
    if (code < 0) return err(last_error(code));
    const ReferencePtr head(head_raw);
    git_object* commit_raw = nullptr;
    code = git_reference_peel(&commit_raw, head.get(), GIT_OBJECT_COMMIT);
    if (code < 0) return err(last_error(code));
    const ObjectPtr commit(commit_raw);

    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = GIT_CHECKOUT_FORCE;
    options.paths = {OUTSIDE_RESERVED, 2};
    const auto index = repo::index_file(repository);
    code = repo::keeping_index_mode(
        index, [&] { return git_reset(repository.get(), commit.get(), GIT_RESET_HARD, &options); });
    if (code < 0) return err(last_error(code));
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
    code = repo::keeping_index_mode(index,
                                    [&] { return git_checkout_head(repository.get(), &options); });
    if (code < 0) return err(last_error(code));
    return Ok{};
}

}  // namespace tarvic::git::revert
