// The entries of a pack read one after the other, as it arrived, only to find the first whose data
// does not inflate: libgit2's indexer reports such a pack with a sentence of its own ("error
// reading from the zlib stream"), and the reason zlib gave is found again here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvic::git {

// zlib's message for the first entry of the pack `bytes` (a pack's bytes as far as they go) whose
// data fails to inflate; none where every entry there inflates, or where the bytes end or stop
// being a pack before one fails.
std::optional<std::string> first_inflate_failure(std::string_view bytes);

}  // namespace tarvic::git
