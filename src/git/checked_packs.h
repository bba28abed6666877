// The packs of an origin on a local path read as strictly as its loose objects
// (git/loose_backend.h): libgit2's pack reader hands out what an entry makes without hashing it
// (object ids are not checked again in this program), so an entry whose type bits were changed
// is read as another object, and a stream that fails to inflate ends the read with zlib's words
// and no object named. Here each object read is hashed against its id, and each failure of the
// pack's data is named as that object's damage.
#pragma once

struct git_repository;

namespace tarvic::git {

// Puts, ahead of libgit2's own pack reader in the object database of `repository`, a reader of
// the packs of its objects folder and of the folders its alternates name, which checks every
// object it reads: its type and content must hash to its id ("its content does not match its
// id" otherwise), and a pack whose data cannot be read (zlib's reason, or libgit2's) makes the
// object damaged, the damage watch told as for a damaged loose object. Returns libgit2's code.
int install_checked_packs(git_repository* repository);

}  // namespace tarvic::git
