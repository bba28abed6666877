// Publishing one local branch to a remote: every push refreshes the remote-tracking branch first,
// then pushes either as a fast-forward or with force under a lease, which the remote accepts only
// while its branch is still where the last fetch saw it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {

class Repository;

// What a push does with a branch that was rewritten locally after it was pushed.
enum class ForcePushPolicy : std::uint8_t {
    // Push it with force under a lease.
    Auto = 0,
    // Push nothing and ask for confirmation.
    Confirm = 1,
};

enum class Force : bool { No = false, Yes = true };

// Why push_with_policy pushed nothing: the remote has commits the local branch lacks.
struct PushRefusal {
    enum class Kind { Behind, Diverged };
    Kind kind = Kind::Behind;
    std::uint32_t ahead = 0;  // Diverged only
    std::uint32_t behind = 0;
    friend bool operator==(const PushRefusal&, const PushRefusal&) = default;
};

struct PushPushed {
    std::string branch;
    // The full id of HEAD's commit after the push; empty when it cannot be resolved.
    std::string commit;
    bool forced = false;
    friend bool operator==(const PushPushed&, const PushPushed&) = default;
};
struct PushUpToDate {
    std::string branch;
    friend bool operator==(const PushUpToDate&, const PushUpToDate&) = default;
};
struct PushNeedsForcePushConfirmation {
    std::string branch;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    friend bool operator==(const PushNeedsForcePushConfirmation&,
                           const PushNeedsForcePushConfirmation&) = default;
};
struct PushRefused {
    std::string branch;
    PushRefusal reason;
    friend bool operator==(const PushRefused&, const PushRefused&) = default;
};
using PushOutcome =
    std::variant<PushPushed, PushUpToDate, PushNeedsForcePushConfirmation, PushRefused>;

}  // namespace tarvic::git

namespace tarvic::git::push {

// The refusal of a push over uncommitted work.
inline constexpr std::string_view UNCOMMITTED_MESSAGE =
    "Cannot push: you have uncommitted changes. Please commit them first.";
// The negotiation's refusal when the remote branch moved; reported as NonFastForward.
inline constexpr std::string_view LEASE_MESSAGE =
    "force-with-lease: remote ref moved since last fetch";

// Updates "refs/remotes/{remote}/{branch}" from the remote. Only a missing remote (NoRemote), a
// failing lookup or a damaged object met by the fetch (its "Cannot read the repository at …"
// text) fails; the fetch's other failures are left to the push that follows.
Result<void, GitRemoteError> fetch_for_push(const Repository& repository, std::string_view remote,
                                            std::string_view branch,
                                            std::optional<std::string> token);

// fetch_for_push, then: forced, a push leased on the remote-tracking branch as it stood before
// that fetch (the value the caller decided from; none when it did not resolve), refused as
// BranchDiverged without pushing when the fetch finds the remote branch elsewhere; not forced,
// NonFastForward without contacting the remote unless the local branch descends from the
// remote-tracking branch (or that does not resolve), else a plain push.
Result<void, GitRemoteError> push(const Repository& repository, std::string_view remote,
                                  std::string_view branch, Force force,
                                  std::optional<std::string> token);

// Pushes "refs/heads/{branch}" to the same name on the remote. A forced push with a lease is
// refused in the negotiation, before anything is sent, when the remote branch exists and is not
// at the lease (NonFastForward). A reference the server rejects is NonFastForward when its status
// says "non-fast-forward", "failed to update" or "rejected", else Unknown with the status. A
// push the remote took moves "refs/remotes/{remote}/{branch}" there, whatever fetch refspecs the
// remote configures.
Result<void, GitRemoteError> push_raw_with_lease(const Repository& repository,
                                                 std::string_view remote, std::string_view branch,
                                                 Force force, std::optional<ObjectId> lease,
                                                 std::optional<std::string> token);

// For callers that start from a path and want a decision for every divergence state: refuses a
// tree with uncommitted changes (UNCOMMITTED_MESSAGE), fetches, then pushes, refuses, or asks for
// confirmation as the branch stands against its remote copy. After a push the branch's upstream
// is set to "{remote}/{branch}".
Result<PushOutcome, GitRemoteError> push_with_policy(const std::filesystem::path& repo_path,
                                                     std::string_view remote,
                                                     std::string_view branch,
                                                     ForcePushPolicy policy,
                                                     std::optional<std::string> token);

// Sets the local branch's upstream to "{remote}/{branch}" (its two configuration entries, as git's
// `push -u` writes them, also where the remote's fetch refspecs leave that branch out); failures
// (no such branch) are dropped.
void set_upstream(const Repository& repository, std::string_view remote, std::string_view branch);

// The full id of HEAD's commit; empty when it cannot be resolved.
std::string head_commit_hex(const Repository& repository);

}  // namespace tarvic::git::push
