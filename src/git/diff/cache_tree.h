// The index's cache of tree ids, which git keeps in the index file (its "TREE" extension): for each
// folder whose entries have not changed since a tree was last written from them, that tree's id
// and the number of index entries below the folder. A tree's folder with that id holds just what
// the index holds below it, so that a comparison of the two passes over it, as git's own does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/handles.h"

namespace tarvic::git::diff {

struct CachedTree {
    // The index entries below the folder.
    std::size_t entries = 0;
    ObjectId id;
};

// An index entry as a tree written from the index holds it.
struct TreeEntry {
    std::string_view path;
    ObjectId id;
    std::uint32_t mode = 0;
    // Whether a tree written from the index holds it: stage 0, not only intended to be added.
    bool in_tree = true;
};

// The folders of a cache tree, each kept by its own name below its parent folder: a path is
// looked up a name at a time, so that deep folders with long names take no more memory than the
// extension that names them.
class CacheTree {
  public:
    struct Folder {
        // The folder it lies in; the top folder (the first) is its own.
        std::uint32_t parent = 0;
        std::string_view name;
        // Its tree, where that is known.
        std::optional<CachedTree> cached;
    };

    // The tree of the folder at `path` ("" for the top, no final slash); null where it is not
    // known.
    const CachedTree* find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }
    // The tree of a folder that is known to be there.
    const CachedTree& at(std::string_view path) const;
    // The number of folders whose tree is known.
    std::size_t size() const { return m_known; }
    const std::vector<Folder>& folders() const { return m_folders; }

    // Forgets the tree of every folder whose entries in `entries` (the index's, in its order) do
    // not make that very tree: git writes no other, and one that says otherwise would hide
    // differences a comparison of the index with a tree has to find.
    void keep_matching(const std::vector<TreeEntry>& entries);

  private:
    friend std::optional<CacheTree> parse_cache_tree(std::string_view data, std::size_t entries);
    struct Key {
        std::uint32_t parent = 0;
        std::string_view name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    // The folder `name` below `parent`, added where it is not there yet.
    std::uint32_t folder(std::uint32_t parent, std::string_view name);
    void set(std::uint32_t folder, const CachedTree& cached);
    // The folder at `at` of the extension, below the folder `parent` (none for the top), with
    // the folders below it; none counting more than `limit` entries.
    bool read_folder(std::size_t& at, std::optional<std::uint32_t> parent, int depth,
                     std::size_t limit);
    // The id of the tree the entries from `at` on make that lie in the folder whose path (with
    // its final slash) is their first `prefix` bytes, `at` stepped past them; the tree of
    // `folder`, the folder in the cache tree, forgotten where it differs. None where they make
    // no tree.
    std::optional<ObjectId> matched(const std::vector<TreeEntry>& entries, std::size_t& at,
                                    std::size_t prefix, std::optional<std::uint32_t> folder,
                                    int depth);

    // The extension's bytes, which the names point into; shared by copies, never changed.
    std::shared_ptr<const std::string> m_bytes;
    std::vector<Folder> m_folders;
    std::unordered_map<Key, std::uint32_t, KeyHash> m_children;
    std::size_t m_known = 0;
};

// The cache tree written as the extension data `data` of an index of `entries` entries; none
// where it is not as git writes it: a folder named other than a tree names its entries, one
// counting more entries than the index holds, or anything beyond the top folder.
std::optional<CacheTree> parse_cache_tree(std::string_view data, std::size_t entries);

}  // namespace tarvic::git::diff
