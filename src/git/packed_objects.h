// The objects of a folder's packs looked up by the packs' own indexes, for what libgit2's pack
// reader answers too slowly or without a word: an object's type, found down its delta chain from
// the entries' headers alone (libgit2 sets up a zlib stream to read every delta's header), an
// object made keeping the delta bases on the way, and why an object cannot be read, in this
// program's words (libgit2 fails on an entry whose data
// runs into the pack's end without setting an error: "an unknown error occurred", or the words an
// earlier look-up left behind, "object not found - failed to find pack entry").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/handles.h"

namespace tarvic::git {

class PackedObjects {
  public:
    // The packs of the objects folder `objects` whose index is of version 2, mapped with their
    // indexes at the first look-up.
    explicit PackedObjects(std::filesystem::path objects);
    ~PackedObjects();
    PackedObjects(const PackedObjects&) = delete;
    PackedObjects& operator=(const PackedObjects&) = delete;

    // The type (1 commit, 2 tree, 3 blob, 4 tag, as libgit2 numbers them) the entry of `id` ends
    // its chain of deltas in; none where no pack lists it or its chain cannot be followed in its
    // pack.
    std::optional<int> type_of(const ObjectId& id);

    // An object as its pack makes it: its type (as type_of numbers it) and its bytes.
    struct Object {
        int type = 0;
        std::shared_ptr<const std::string> bytes;
    };

    // The object `id`, made from its pack's entries and checked against its id; none where no
    // pack lists it or it cannot be made so (for the caller to read it some other way). The
    // objects made on the way down a chain of deltas are kept (within a bound) for the reads
    // after it, as git keeps delta bases: libgit2 makes the whole chain again for every object it
    // reads from one, which for the versions of a tree costs tens of inflations each.
    std::optional<Object> read(const ObjectId& id);

    // Why the object `id` cannot be made from the packs, found in the bytes of its entry and of
    // the delta bases its entry names in the same pack (see check_entry: "the pack ends inside an
    // object", zlib's reason, a size other than claimed, a malformed entry); "it cannot be read
    // from its pack" where those read whole, or no pack lists it.
    std::string damage_of(const ObjectId& id);

    struct Pack;

    class Kept;

  private:
    void open();
    std::optional<Object> make(std::size_t pack, std::uint64_t offset);

    std::filesystem::path m_objects;
    bool m_opened = false;
    std::vector<std::unique_ptr<Pack>> m_packs;
    std::unique_ptr<Kept> m_kept;
};

// An object another names, and the type (as PackedObjects numbers types) it names it as.
struct Link {
    ObjectId id;
    int type = 0;
};

// What the commit or tree (type 1 or 2) of these bytes names, in `links` (emptied first, its
// room kept): a commit its tree and its parents, a tree its entries (a submodule's commit left
// out, as it lives in another repository); false where the bytes are not as git writes them, or
// the object is of another type.
bool links_of(int type, std::string_view bytes, std::vector<Link>& links);

// PackedObjects(objects).damage_of(id).
std::string packed_object_damage(const std::filesystem::path& objects, const ObjectId& id);

}  // namespace tarvic::git
