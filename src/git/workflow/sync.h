// Sync: an artifact branch and its copy on the remote brought into step in one call: commit
// pending work when asked, fetch, then push, rebase-pull, rebase-then-push or force-push a
// rewritten branch under a lease, as the branch stands against the remote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "git/errors.h"
#include "git/recovery/checkout_mark.h"
#include "git/workflow/push.h"

namespace tarvic::git {

struct SyncOptions {
    std::string remote;
    // The short branch name; it must be the one checked out at the path.
    std::string branch;
    // When present, every change is staged and committed with it first.
    std::optional<std::string> commit_message = std::nullopt;
    std::optional<std::string> token = std::nullopt;
    ForcePushPolicy force_push_policy = ForcePushPolicy::Auto;
    // The command the sync is part of, named in the mark of a checkout under way (see pull).
    std::optional<checkout_mark::Owner> owner = std::nullopt;
    // The commit the command made just before the sync (the artifact commit of `sync -m`), which
    // the sync answers as its own.
    std::optional<ObjectId> made = std::nullopt;
};

struct SyncSynced {
    // The full id of the commit the sync leaves the branch on, as its own steps know it: the one
    // its pull moved the branch to (the rebased copy of its own commit, say), else the commit it
    // made (or `made`), else the branch's tip when it decided what to do; empty when that cannot
    // be resolved. Never read again at the end, when another process may have moved the branch.
    std::string commit;
    // A commit was made from commit_message.
    bool committed = false;
    friend bool operator==(const SyncSynced&, const SyncSynced&) = default;
};
// A rebase stopped on a conflict and is left in progress; nothing was pushed.
struct SyncConflicts {
    friend bool operator==(const SyncConflicts&, const SyncConflicts&) = default;
};
// The branch was rewritten and the policy asks before a forced push; nothing was pushed.
struct SyncNeedsForcePushConfirmation {
    // As SyncSynced's.
    std::string commit;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool committed = false;
    friend bool operator==(const SyncNeedsForcePushConfirmation&,
                           const SyncNeedsForcePushConfirmation&) = default;
};
using SyncResult = std::variant<SyncSynced, SyncConflicts, SyncNeedsForcePushConfirmation>;

}  // namespace tarvic::git

namespace tarvic::git::sync {

// Refuses unless the branch is the one checked out at the path ("Cannot sync: the current branch
// is '{}', not '{}'."). A merge, cherry-pick or revert that git stopped refuses, and with a commit
// message so do unmerged entries and a rebase under way (Unknown with
// staging::commit_blocker_text), changing nothing. Without a message, a rebase left in
// progress by an earlier sync is continued first (its conflicts resolved by the person in
// between): conflicts that remain, or a later operation that stops again, give SyncConflicts.
// The lock of the remote's copy of the branch refuses before anything changes, and a lock the
// fetch meets ends it, both with lock_files::held_text (Unknown).
// Then commits when asked, fetches the branch, classifies it
// against the remote copy and acts:
//   up to date: nothing; ahead or no remote copy: push, then set the upstream;
//   behind: fast-forward pull (any failure, conflicts included, is the error);
//   diverged: rebase-pull (a conflict gives SyncConflicts), then push;
//   rewritten: a forced push leased on the remote-tracking branch under Auto, the confirmation
//   outcome under Confirm.
Result<SyncResult, GitRemoteError> sync(const std::filesystem::path& repo_path,
                                        const SyncOptions& options);

}  // namespace tarvic::git::sync
