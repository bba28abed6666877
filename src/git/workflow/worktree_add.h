// Adding an artifact's worktree all or nothing, in git's own order: the entry "worktrees/{name}"
// of the main repository made exclusively, its file "locked" ("initializing") written first and
// held by its maker with an advisory lock until the end, then git's lock of the index taken, the
// entry's files and the folder's ".git", the checkout, the index, the index's lock let go, and
// "locked" removed last, the checkout's writing put in the add's record
// (git/recovery/add_record.h) as it happens. The index's lock stands from before the entry names
// the branch, so that git in the folder refuses to commit the half-made worktree at every moment.
// An entry whose maker is gone is unfinished: the commands that would commit from it or remove it
// refuse it, and the next add gives it back whole, telling its own half-written file from the
// user's work by the record (the index's lock the record proves the add's own is taken over; any
// other git lock left in the entry is named, and stops it). worktree::add_worktree
// (git/workflow/worktree.h) is defined here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/errors.h"
#include "platform/fd.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::worktree {

// "start-working of {id} is under way in another process; try again when it ends."
std::string under_way_text(std::string_view artifact_id);

// "The worktree of {id} was never finished; run `{program} artifact start-working {id}` again.
// Nothing was changed.": `program` is how the command was started ("tarvic", or "tarvic
// --project {folder}"), so that the advice works when pasted.
std::string never_finished_text(std::string_view artifact_id, std::string_view program = "tarvic");

// never_finished_text when the artifact's worktree in the repository at the code root is being
// added or was left unfinished; none otherwise, also when the code root opens no repository.
std::optional<std::string> unfinished_refusal(const std::filesystem::path& code_root,
                                              std::string_view artifact_id,
                                              std::string_view program = "tarvic");
// The same in the main repository already open.
std::optional<std::string> unfinished_refusal(const Repository& main, std::string_view artifact_id,
                                              std::string_view program = "tarvic");

// The lock of the entry `name` that an add left unfinished, taken for the start that finishes
// or prunes it; none when no add left one. Fails as Unknown with under_way_text when the add is
// under way in a process that still runs.
Result<std::optional<platform::Fd>, GitRemoteError> take_unfinished(const Repository& repository,
                                                                    std::string_view name);

}  // namespace tarvic::git::worktree
