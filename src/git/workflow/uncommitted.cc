// The uncommitted-work tests through libgit2's status list.
#include "git/workflow/uncommitted.h"

#include <git2.h>

#include <string_view>

#include "git/queries/status.h"
#include "git/repo.h"

namespace tarvic::git::uncommitted {
namespace {

// Matches the bare prefix from the start of the path: ".tarvic/x" and ".tarvic-notes" are both
// reserved, "src/.tarvic" is not. A null path is not reserved, so its entry still counts as work.
bool is_reserved(const char* path) {
    return path != nullptr && std::string_view(path).starts_with(".tarvic");
}

}  // namespace

Result<bool, GitError> has_uncommitted_changes(const Repository& repository, Reserved reserved) {
    // Untracked files are not listed: the index is not refreshed and untracked files are left out.
    bool found = false;
    TRY(status::each_status(repository, GIT_STATUS_OPT_NO_REFRESH,
                            [&](unsigned int status, const char* path) {
                                // A conflicted entry carries neither of these flags, so it counts
                                // as a change.
                                if ((status & (GIT_STATUS_IGNORED | GIT_STATUS_WT_NEW)) != 0 ||
                                    (reserved == Reserved::Skip && is_reserved(path))) {
                                    return true;
                                }
                                found = true;
                                // One hit settles the answer, so false ends the walk; the skipped
                                // entries above return true to go on.
                                return false;
                            }));
    return found;
}

Result<bool, GitError> has_unsaved_work(const Repository& repository) {
    bool found = false;
    TRY(status::each_status(repository, GIT_STATUS_OPT_INCLUDE_UNTRACKED,
                            [&](unsigned int status, const char*) {
                                // Plain assignment cannot lose an earlier hit, because the walk
                                // stops at the first entry that sets it.
                                found = (status & GIT_STATUS_IGNORED) == 0;
                                return !found;
                            }));
    return found;
}

}  // namespace tarvic::git::uncommitted
