// What the finish of a rebase in progress wrote in the reflog of the branch it rebases. libgit2's
// finish writes its entry ("rebase finished: {branch} onto {onto}") before it moves the branch, so
// a finish it made cut off at the move leaves an entry for a move the branch never made (this
// program's own finish writes it after); an abort afterwards takes back one it made. Either entry
// names the rebased commits, origin's among their ancestors, which sync's classification reads as
// commits the branch held: it would then call the branch rewritten and push over origin's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::rebase_reflog {

// The end of the entry a command writes when it carries a finish cut off through, after the
// command's name ("sync: finish the rebase that was cut off").
inline constexpr std::string_view CARRIED_THROUGH = ": finish the rebase that was cut off";

// The entries libgit2's finish writes: "rebase finished: {branch} onto {onto}" in the branch's log
// (`branch` a full name), "rebase finished: returning to {branch}" in HEAD's.
std::string finished_entry(std::string_view branch, std::string_view onto);
std::string finished_entry(std::string_view branch, const ObjectId& onto);
std::string returning_entry(std::string_view branch);

// How many entries the reflog of the rebased branch held before the rebase's finish wrote its own
// at its top: the newest entries that move the branch from the commit the rebase took it up from
// with the finish's message (libgit2's naming the rebase's onto, or CARRIED_THROUGH), left out.
// None where the newest entry is no such one, or the rebase's state or the reflog cannot be read.
std::optional<std::size_t> entries_before_finish(const Repository& repository);

// Drops the newest entries of the rebased branch's reflog (its name read from the rebase's state
// before any call that removes it: `branch`) until `count` are left. Answers libgit2's code, its
// error set; 0 where nothing is to drop.
int keep_oldest(const Repository& repository, std::string_view branch, std::size_t count);

// Before the rebase's finish moves the branch: drops the newest entry of its reflog where it is
// the rebase's finish and the branch stands elsewhere, written by a finish cut off before it
// moved the branch. Answers libgit2's code, its error set.
int drop_unmade_finish(const Repository& repository);

}  // namespace tarvic::git::rebase_reflog
