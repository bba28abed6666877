// The index's cache of tree ids, which git keeps in the index file (its "TREE" extension): for each
// folder whose entries have not changed since a tree was last written from them, that tree's id
// and the number of index entries below the folder. A tree's folder with that id holds just what
// the index holds below it, so that a comparison of the two passes over it, as git's own does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "git/handles.h"

namespace tarvic::git::diff {

struct CachedTree {
    // The index entries below the folder.
    std::size_t entries = 0;
    ObjectId id;
};

// The folders whose tree id is known, by path: "" for the top, no final slash.
using CacheTree = std::unordered_map<std::string, CachedTree>;

// The cache tree written as the extension data `data` of an index of `entries` entries; none
// where it is not as git writes it: a folder named other than a tree names its entries, one
// counting more entries than the index holds, or anything beyond the top folder.
std::optional<CacheTree> parse_cache_tree(std::string_view data, std::size_t entries);

}  // namespace tarvic::git::diff
