// The packs of an origin on a local path read as strictly as its loose objects
// (git/objects/loose_backend.h), by this program's own pack reader (git/objects/packed_objects.h):
// libgit2's reader hands out what an entry makes without hashing it (object ids are not checked
// again in this program), so an entry whose type bits were changed is read as another object; a
// stream that fails to inflate ends the read with zlib's words and no object named; and a delta
// whose base is itself, or two deltas each the other's base, keep it reading for ever. Here each
// object read is hashed against its id, and each failure of the pack's data is named as that
// object's damage.
#pragma once

#include <memory>
#include <vector>

struct git_repository;

namespace tarvic::git {

class PackedObjects;

// Puts, ahead of libgit2's own pack reader in the object database of `repository`, a reader of
// the packs of its objects folder and of the folders its alternates name, which makes every
// object it reads itself and checks it: its type and content must hash to its id ("its content
// does not match its id" otherwise), and a pack whose data cannot be read makes the object
// damaged (the reason PackedObjects::damage_of finds), the damage watch told as for a damaged
// loose object. libgit2's pack reader is left only what no pack lists and the look-ups by a
// prefix of an id. The readers, one per objects folder in the order they are asked, are added to
// `readers` where it is given, for a caller that reads the packs' entries itself (they are not
// for use by two threads at once). Returns libgit2's code.
int install_checked_packs(git_repository* repository,
                          std::vector<std::shared_ptr<PackedObjects>>* readers = nullptr);

}  // namespace tarvic::git
