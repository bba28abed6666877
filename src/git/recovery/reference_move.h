// Moving a reference as git moves a loose one (and making HEAD name a branch), with its lock in
// this program's hands from the moment the lock is made until it is renamed over the reference:
// libgit2 writes the new value into its lock and renames it within one call, so a command could
// only record the lock as made, empty, and never as a cut before the rename leaves it, written.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "git/handles.h"
#include "git/recovery/lock_files.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::reference_move {

// Told the identity of the lock a move made, once made and again once written.
using Taken = std::function<void(const lock_files::Identity&)>;

// Moves the reference `name` (a full name) to `to`: its lock made (lock_files::lock_of), the
// reference read under it and moved from `expected` only (without one, only where it does not
// exist yet), the new value written into the lock, and the lock renamed over the reference. Then
// the move is logged in the reference's log, and in HEAD's where HEAD names the reference, as git
// logs it: after the rename, so that a command cut off before it leaves no entry of a move the
// reference never made. `taken` is called with the lock's identity once the lock is made and again
// once the value is written in it: what a command cut off from there on leaves. Answers libgit2's
// code, its error set: GIT_EMODIFIED (GIT_EEXISTS without `expected`) when the reference stands
// elsewhere, GIT_ELOCKED when its lock exists, with libgit2's text.
int move(const Repository& repository, const std::string& name, const ObjectId& to,
         const std::optional<ObjectId>& expected, const std::string& message,
         const Taken& taken = {});

// Makes HEAD name the branch `branch` (a full name) as git writes it ("ref: {branch}"), through
// HEAD's lock as move() takes a reference's, `taken` told alike. Then HEAD's log gets the entry
// libgit2 writes there, from the commit HEAD named to the branch's (none where the branch names
// no commit), after the rename. Answers as move() does, GIT_ELOCKED where HEAD's lock exists.
int attach_head(const Repository& repository, const std::string& branch, const std::string& message,
                const Taken& taken = {});

}  // namespace tarvic::git::reference_move
