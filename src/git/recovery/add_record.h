// The record an add of a worktree keeps in the worktree's entry while it runs, so that the start
// finishing an add cut off can tell the add's own traces from the user's work: the checkout's
// journal (git/recovery/checkout_journal.h), which names the one file it may have left
// half-written, and the index's lock the add holds through its checkout, with the identity it had
// once made (lock_files::took_line): the start finishing the add removes that lock and names any
// other.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git::add_record {

// "{entry}/tarvic-add": beside, and apart from, the mark an in-place checkout of the worktree
// keeps in the same folder.
std::filesystem::path path_in(const std::filesystem::path& entry);

// Takes git's lock of the index in the worktree's entry (held_index::take) before the entry names
// the branch, recorded in the record open for appending at `record` before it is made ("lock
// index") and with its identity once it is ("took index …"; not recorded, the lock is only
// announced). Fails with lock_files::held_text (the lock, in `folder`) when the lock exists, else
// with the reason.
Result<void, GitError> lock_index(const std::filesystem::path& entry, int record,
                                  const std::filesystem::path& folder);
// Lets the lock go once the index is written, recording that it went.
Result<void, GitError> let_go_index(const std::filesystem::path& entry, int record);
// Takes over the index's lock `record` (the record's text, which gets the lines added) names as
// the add's own: taken, not let go, and the file there still of the identity recorded (its maker
// is gone: the caller holds the entry's lock). It stays where it is, held by the caller from here
// on (let_go_index() lets it go), so that no moment passes without it while the worktree is
// unfinished; the record goes on naming it, for a start after this one cut off too. One only
// announced is the add's too while the entry names no branch (no git command runs there yet),
// and gets its identity recorded. One the record names and that is gone is recorded as let go,
// so that a lock made there later is never taken for the add's. Answers whether a lock was taken
// over.
Result<bool, GitError> take_over_index_lock(const std::filesystem::path& entry,
                                            std::string& record);

// The folders of `commit`'s tree that someone replaced in `folder`, in an unfinished worktree, by
// a link (to anywhere) or by something else than a folder: what lies below one is theirs, written
// through by nothing, so a checkout of the tree is limited to the rest.
struct Blocked {
    // The tree's paths of those folders, in the tree's order; nothing below one is looked at.
    std::vector<std::string> paths;
    // When `paths` is not empty, every entry of the tree (file, link or submodule) below none of
    // them: what the checkout may write.
    std::vector<std::string> open;
};

// The folders of `commit`'s tree blocked in `folder`: each folder of the tree is looked at once,
// and not followed when it is a link. Fails with libgit2's error when the tree cannot be read.
Result<Blocked, GitError> find_blocked(git_repository* worktree, const ObjectId& commit,
                                       const std::filesystem::path& folder);

// Removes each file that the record's cut-off checkouts may have left half-written (at most one
// per checkout) or had removed and not written again while its bytes are a proper beginning, none
// included, of what the checkout writes for that blob: the blob through the filters of the path
// with the attributes of `commit`, the version the worktree checks out. The next checkout then
// writes it whole. Any other content is someone's work and stays, as does a file reached through
// anything but folders. Fails with libgit2's error when a blob cannot be read or filtered, or with
// the reason a file cannot be removed.
Result<void, GitError> drop_partial_files(git_repository* worktree, const ObjectId& commit,
                                          std::string_view record,
                                          const std::filesystem::path& folder);

// The files of `commit`'s tree (neither links nor submodules) whose entry in `folder` is there and
// does not hold their version: another executable bit (where core.fileMode lets it count), or
// other bytes than the checkout writes for them that, cleaned as git stores them, are not the
// version's blob either. In the tree's order, each of the `blocked` folders (find_blocked) named in
// place of the files below it, which are not looked at. Fails with libgit2's error when a blob
// cannot be read or filtered.
Result<std::vector<std::string>, GitError> changed_files(git_repository* worktree,
                                                         const ObjectId& commit,
                                                         const std::filesystem::path& folder,
                                                         std::span<const std::string> blocked = {});

}  // namespace tarvic::git::add_record
