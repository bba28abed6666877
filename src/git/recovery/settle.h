// Bringing a working tree that a checkout left half-way between commits to one of them, without
// losing a file that someone changed since.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"
#include "git/recovery/checkout_journal.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::checkout_mark {
class MarkedCheckout;
}

namespace tarvic::git::settle {

// Brings the tracked files to `target`'s tree. Only the paths whose version differs between
// `target` and one of the `known` commits (those the checkout went between), and the paths the
// checkouts recorded in `journal` (a checkout_mark journal) announced, are looked at. A file that
// holds its version in one of these commits, or the blob a recorded checkout wrote there (byte
// for byte as a checkout writes it, or cleaned as git stores it with that blob's id, or unchanged
// by its stat data since the index the cut left recorded that version there; absent counts where
// a commit has none), is what the checkout left and gets target's version; so does
// an entry a recorded checkout announced and had not written whole while it is absent, and,
// where that checkout was writing it or had removed what stood there, while it holds the start of
// the version being written there, empty included. Any other file was changed since by someone
// else and is kept as it is, as is a folder that stands where a file would be written, or in the
// way of one. The index gets target's entries for all
// those paths. The files written and the index's lock are recorded in the mark of `underway`.
// Answers the kept paths in byte order.
Result<std::vector<std::string>, GitError> settle(const Repository& repository,
                                                  const ObjectId& target,
                                                  std::span<const ObjectId> known,
                                                  std::string_view journal,
                                                  checkout_mark::MarkedCheckout& underway);

}  // namespace tarvic::git::settle
