// The objects of a folder's packs looked up by the packs' own indexes, for what libgit2's pack
// reader answers too slowly or without a word: an object's type, found down its delta chain from
// the entries' headers alone (libgit2 sets up a zlib stream to read every delta's header), an
// object made keeping the delta bases on the way, a large object checked a piece at a time
// without being made whole, an entry as it is stored (for a fetch to send it on as it is), and
// why an object cannot be read, in this program's words (libgit2 fails on an entry whose data
// runs into the pack's end without setting an error: "an unknown error occurred", or the words an
// earlier look-up left behind, "object not found - failed to find pack entry"; and it follows a
// delta whose base is itself for ever).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/handles.h"
#include "git/objects/pack_index.h"
#include "git/objects/pack_stream.h"

namespace tarvic {
class StopRequest;
}  // namespace tarvic

namespace tarvic::git {

// Objects made from packs are this large at most unless a reader is given another bound.
inline constexpr std::size_t MAX_PACKED_OBJECT_BYTES = std::size_t{64} << 20;

class PackedObjects {
  public:
    // The packs of the objects folder `objects` whose index is of version 2, mapped with their
    // indexes at the first look-up (one mapping each, for the reader's life). An object that
    // would be larger than `max_object_bytes` is not made (left to the caller). A pack that does
    // not end in the checksum its index names is left out, as git and libgit2 leave it out,
    // unless `checksum` takes any: a reader that checks every object it makes against its id
    // then reads such a pack (cut short, say) as far as it goes, and names the object the pack
    // ends inside as damaged where its entry runs past the pack's bytes.
    explicit PackedObjects(std::filesystem::path objects,
                           std::size_t max_object_bytes = MAX_PACKED_OBJECT_BYTES,
                           PackChecksum checksum = PackChecksum::Matching);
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

    // Where an entry lies: its pack (by its place among the packs this reader lists) and its
    // offset there.
    struct Location {
        std::size_t pack = 0;
        std::uint64_t offset = 0;
        bool operator==(const Location&) const = default;
    };

    // Where the first pack that lists `id` holds it.
    std::optional<Location> locate(const ObjectId& id);

    // The object the entry at `at` makes, checked against `id`, as `read` makes it; `end` (where
    // given) is told where the entry's stream ends.
    std::optional<Object> read_at(const Location& at, const ObjectId& id,
                                  std::uint64_t* end = nullptr);

    // Where an object made by stream_at goes: told its type and size before its bytes, then
    // given them in order; either may refuse, which ends the read.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual bool start(int type, std::uint64_t size) = 0;
        virtual bool piece(std::string_view bytes) = 0;
    };

    // The object the entry at `at` makes, checked against `id` as `read_at` checks it, given to
    // `sink` without being held whole where it is larger than the objects this reader keeps: an
    // entry stored whole is hashed as it inflates, a piece at a time; a delta's object is hashed
    // as its instructions copy it from its base and its own bytes (the base and the delta made
    // whole, as `read_at` makes them). A smaller object is made and kept as `read_at` makes it,
    // and given in one piece. `end` is told where the entry's stream ends. False where it cannot
    // be made so (damage_of tells why) or the sink refused it; what the sink was given by then is
    // not the object.
    bool stream_at(const Location& at, const ObjectId& id, Sink& sink, std::uint64_t& end);

    // The object the delta entry at `at` makes of `base`, the object its base entry makes (made
    // by the caller, who keeps it for the deltas after it), checked against `id` as read_at
    // checks it; `end` is told where the entry's stream ends. Nothing is kept.
    std::optional<Object> read_on(const Location& at, const ObjectId& id, const Object& base,
                                  std::uint64_t& end);

    // The same given to `sink` as the instructions copy it from `base` and the delta's own
    // bytes, never made whole (stream_at's large delta).
    bool stream_on(const Location& at, const ObjectId& id, const Object& base, Sink& sink,
                   std::uint64_t& end);

    // The entry at `at` as its header reads (nothing inflated; none where the header cannot be
    // read: damage_of tells why) and, for a delta, where its base lies in the same pack (none
    // where the pack does not list it).
    struct Entry {
        EntryHeader header;
        std::optional<Location> base;
    };
    std::optional<Entry> header_at(const Location& at);

    // The bytes the entry at `at` is stored as, its header and its data's stream to `end`, where
    // read_at or stream_at found it ends.
    std::string_view stored_at(const Location& at, std::uint64_t end);

    // Lets go of the memory that bytes [from, to) of the pack `pack` take once read (see
    // MappedFile::let_go), for a reader passing once through a large entry.
    void let_go_of(std::size_t pack, std::uint64_t from, std::uint64_t to);

    // Why the object `id` cannot be made from the packs, found in the bytes of its entry and of
    // the delta bases its entry names in the same pack (see check_entry: "the pack ends inside an
    // object", zlib's reason, a size other than claimed, a malformed entry; "the delta claims {n}
    // bytes, more than this machine's memory" for a delta claiming what no reader of the
    // repository could hold, which is never made; "missing delta bases" where a base is not in
    // the pack or the chain comes back to an entry on it; "its content does not match its id"
    // where they make another object); "it cannot be read from its pack" where they make it, or
    // no pack lists it.
    std::string damage_of(const ObjectId& id);

    // Once `stop` is set (none: never), every make and hash ends as a failure within a few
    // mebibytes, for a reader working for something that can be stopped: a large object is not
    // made or hashed to its end first.
    void stop_on(const StopRequest* stop);

    // The bytes of the objects made so far (inflated from entries stored whole, or made by
    // deltas, whole or in pieces): what the reads cost.
    std::uint64_t made_bytes() const;

    // Lets go of the objects kept for the reads after them, and of the memory the pages of the
    // packs read so far take (they are read from the file again if looked at).
    void let_go();

    // Lists again the packs of the folder, adding those written since (the places of those
    // listed before stay).
    void refresh();

  private:
    struct Pack;
    // The objects made on the way down chains of deltas, kept for the reads after them.
    class DeltaBaseCache;
    struct Streams;

    void open();
    std::optional<Object> make(std::size_t pack, std::uint64_t offset,
                               std::uint64_t* end = nullptr);
    bool stream_whole(const Pack& in, const EntryHeader& header, const ObjectId& id, Sink& sink,
                      std::uint64_t& end);
    bool stream_delta(const Location& at, const EntryHeader& header, const ObjectId& id, Sink& sink,
                      std::uint64_t& end);
    // The data of the delta entry `header` of `in` inflated, where it claims no more than a
    // delta may make here (the reader's bound, and the machine's memory); `end` told where its
    // stream ends.
    std::optional<std::string> delta_data(const Pack& in, const EntryHeader& header,
                                          std::uint64_t& end);
    // The object the delta `delta` (its data) makes of `base`.
    std::optional<Object> made_from(const Object& base, std::string_view delta);
    // The same hashed and given to `sink` as it is copied.
    bool streamed(const Object& base, std::string_view delta, const ObjectId& id, Sink& sink);
    // The size the delta entry `header` of `in` claims to make, read from its data's first bytes.
    std::optional<std::uint64_t> claim_at(const Pack& in, const EntryHeader& header);

    std::filesystem::path m_objects;
    std::size_t m_max_object_bytes;
    std::uint64_t m_memory;
    // The largest object a delta may claim to make.
    std::size_t m_claim_bound;
    PackChecksum m_checksum;
    bool m_opened = false;
    std::vector<std::unique_ptr<Pack>> m_packs;
    std::unique_ptr<DeltaBaseCache> m_delta_bases;
    std::unique_ptr<Streams> m_streams;
    const StopRequest* m_stop = nullptr;
    std::uint64_t m_made = 0;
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
