// Bringing the commits of a remote branch into the checked-out local branch after a fetch: a
// fast-forward when possible, otherwise a rebase of the local commits onto the remote tip. Work
// that is not committed is never overwritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"
#include "git/recovery/checkout_mark.h"

namespace tarvic::git {

class Repository;

struct PullOptions {
    // Rebase when a fast-forward is impossible.
    bool rebase = false;
    // Refuse when a fast-forward is impossible (tested first).
    bool ff_only = false;
    // The command the pull is part of: the checkouts that change files in place (the
    // fast-forward, the branch moved to its rebased commits, the start of a rebase on disk) are
    // marked as its own while under way. Unmarked without one.
    std::optional<checkout_mark::Owner> owner = std::nullopt;
};

struct PullOutcome {
    // Commits that reached the branch by fast-forward, or rebase operations applied.
    std::uint64_t new_commits = 0;
    // Nothing was to be done (then new_commits is 0).
    bool up_to_date = false;
    // The commit the pull moved the branch to: the tip it fast-forwarded to, or the last commit
    // its rebase made; none when it was up to date.
    std::optional<ObjectId> tip = std::nullopt;
    friend bool operator==(const PullOutcome&, const PullOutcome&) = default;
};

}  // namespace tarvic::git

namespace tarvic::git::pull {

// The refusal of a rebase over uncommitted work, and of a fast-forward that would overwrite it.
inline constexpr std::string_view UNCOMMITTED_MESSAGE =
    "Cannot pull: you have uncommitted changes. Please commit them first.";

// Unknown "Cannot pull: the current branch is '{current}', not '{branch}'." unless the branch is
// the one checked out (or the one being rebased); a HEAD that names no branch is Unknown with
// the text of repo::get_current_branch_name.
Result<void, GitRemoteError> require_current_branch(const Repository& repository,
                                                    std::string_view branch,
                                                    std::string_view action = "pull");

// Checks the branch is checked out, fetches it from the remote (with the token), then
// pull_post_fetch.
Result<PullOutcome, GitRemoteError> pull(const Repository& repository, std::string_view remote,
                                         std::string_view branch, PullOptions options,
                                         std::optional<std::string> token);

// Merges "refs/remotes/{remote}/{branch}" into the checked-out "refs/heads/{branch}": nothing when
// up to date; a fast-forward (reflog "pull: fast-forward") whose checkout keeps local changes and
// refuses with UNCOMMITTED_MESSAGE where they would be overwritten; else Unknown "Cannot
// fast-forward: branches have diverged" with ff_only; else, on a clean tree (UNCOMMITTED_MESSAGE
// otherwise), a rebase onto the remote tip that stops at a conflict with Conflicts (all fields
// absent) and the rebase left in progress. Refused while a rebase is in progress. libgit2
// failures are classified.
Result<PullOutcome, GitRemoteError> pull_post_fetch(const Repository& repository,
                                                    std::string_view remote,
                                                    std::string_view branch, PullOptions options);

}  // namespace tarvic::git::pull
