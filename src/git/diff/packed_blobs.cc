// Reading blobs from pack files: the index's table of ids and offsets, each entry's header, its
// deflated data, and the deltas applied from the base up.
#include "git/diff/packed_blobs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

#include "git/objects/inflater.h"
#include "git/objects/mapped_file.h"
#include "git/objects/pack_delta.h"
#include "git/objects/pack_index.h"
#include "git/objects/sha1.h"

namespace tarvic::git::diff {
namespace {

namespace stdfs = std::filesystem;

constexpr int OBJECT_BLOB = 3;
constexpr int OFS_DELTA = 6;
constexpr int REF_DELTA = 7;
// A chain longer than this is taken for a loop.
constexpr std::size_t MAX_CHAIN = 10000;
// A read whose objects, summed over its delta chain, would take more than this is left to the
// caller, so that no size a pack claims makes this allocate more, and a chain of large objects is
// never held whole.
constexpr std::size_t MAX_READ_BYTES = std::size_t{32} << 20;
// Objects are kept for later reads while the kept ones take no more than this; the others are
// freed as soon as the next object of their chain is made.
constexpr std::size_t MAX_KEPT_BYTES = std::size_t{32} << 20;
// Reading ahead: threads, one for each this many blobs up to this many; blobs taken this many at
// a time.
constexpr std::size_t BLOBS_PER_THREAD = 32;
constexpr std::size_t READ_AHEAD_THREADS = 2;
constexpr std::size_t BLOBS_PER_RUN = 8;

// The entries of one read are inflated through one stream (which takes as long to set up as a
// small object takes to inflate), each delta into one buffer with room beyond what it claims to
// make (see Inflater::ROOM). The streams' own checksums are not computed: a blob read is checked
// against its id, which covers every object its chain made.
struct Inflating {
    Inflater stream{Inflater::Checksum::Skipped};
    std::string out;
};

using pack_delta::applied;
using pack_delta::delta_size;

// An entry's header: its type, its (inflated) size, where its data starts, and a delta's base.
struct Entry {
    int type = 0;
    std::size_t size = 0;
    std::size_t data = 0;
    std::uint64_t base_offset = 0;
    const unsigned char* base_id = nullptr;
};

}  // namespace

// A pack and its index, their structure checked when opened (see PackIndex::read): every look-up
// below stays inside the index, and every entry read stays inside the pack.
struct PackedBlobs::Pack {
    // What holds the bytes: both files mapped, or both in memory.
    std::variant<std::pair<MappedFile, MappedFile>, std::pair<std::string, std::string>> holder;
    std::string_view index_bytes;
    std::string_view pack_bytes;
    // None where the two are not as git writes them (the pack is then not read).
    std::optional<PackIndex> index;

    template <class Holder>
    explicit Pack(Holder held) : holder(std::move(held)) {
        std::visit(
            [this](const auto& both) {
                index_bytes = view(both.first);
                pack_bytes = view(both.second);
                index = PackIndex::read(index_bytes, pack_bytes);
            },
            holder);
    }
    static std::string_view view(const MappedFile& file) { return file.view(); }
    static std::string_view view(const std::string& bytes) { return bytes; }

    // The offset in the pack of the object `id`; none where the index does not hold it.
    std::optional<std::uint64_t> find(const unsigned char* id) const { return index->find(id); }

    std::optional<Entry> entry(std::uint64_t offset) const {
        const std::size_t end = pack_bytes.size() - OBJECT_ID_SIZE;
        if (offset < 12 || offset >= end) return std::nullopt;
        const auto* bytes = reinterpret_cast<const unsigned char*>(pack_bytes.data());
        std::size_t at = static_cast<std::size_t>(offset);
        unsigned c = bytes[at++];
        Entry found;
        found.type = static_cast<int>((c >> 4) & 7);
        found.size = c & 15;
        for (unsigned shift = 4; (c & 0x80) != 0; shift += 7) {
            if (at >= end || shift > 57) return std::nullopt;
            c = bytes[at++];
            found.size |= std::size_t{c & 0x7fu} << shift;
        }
        if (found.type == OFS_DELTA) {
            if (at >= end) return std::nullopt;
            c = bytes[at++];
            std::uint64_t back = c & 0x7f;
            while ((c & 0x80) != 0) {
                if (at >= end || back > (UINT64_MAX >> 8)) return std::nullopt;
                c = bytes[at++];
                back = ((back + 1) << 7) | (c & 0x7f);
            }
            if (back == 0 || back > offset) return std::nullopt;
            found.base_offset = offset - back;
        } else if (found.type == REF_DELTA) {
            if (end - at < OBJECT_ID_SIZE) return std::nullopt;
            found.base_id = bytes + at;
            at += OBJECT_ID_SIZE;
        }
        found.data = at;
        return found;
    }

    // The size of the object the entry makes: a delta's is the second of the two sizes its
    // data starts with.
    std::optional<std::size_t> made_size(const Entry& entry, Inflater& inflater) const {
        if (entry.type != OFS_DELTA && entry.type != REF_DELTA) return entry.size;
        // Two sizes of at most ten bytes each.
        char start[20];
        if (!inflater.start(entry_data(entry))) return std::nullopt;
        const std::size_t made = inflater.fill(start, std::min(sizeof start, entry.size));
        if (inflater.failure() != Z_OK) return std::nullopt;
        const std::string_view delta(start, made);
        std::size_t at = 0;
        if (!delta_size(delta, at)) return std::nullopt;
        return delta_size(delta, at);
    }

    // The entry's data inflated, if it makes exactly its size; valid until the next call.
    std::optional<std::string_view> data(const Entry& entry, Inflating& inflating) const {
        if (entry.size > MAX_READ_BYTES) return std::nullopt;
        std::string& out = inflating.out;
        if (out.size() < entry.size + Inflater::ROOM) out.resize(entry.size + Inflater::ROOM);
        if (!data_into(entry, inflating.stream, out.data())) return std::nullopt;
        return std::string_view(out.data(), entry.size);
    }
    // Whether the entry's data inflates to exactly its size into `out`, which has room for
    // Inflater::ROOM bytes more.
    bool data_into(const Entry& entry, Inflater& inflater, char* out) const {
        return entry.size <= MAX_READ_BYTES && inflater.start(entry_data(entry)) &&
               inflater.finish(out, entry.size + Inflater::ROOM) &&
               inflater.total_out() == entry.size;
    }
    // The entry's data, up to the pack's checksum.
    std::string_view entry_data(const Entry& entry) const {
        return pack_bytes.substr(entry.data, pack_bytes.size() - OBJECT_ID_SIZE - entry.data);
    }
};

// Memory handed out front to back from blocks of its own, freed all together: the objects of
// one read are made in an arena of their own, which then joins the cache's, so that no object is
// allocated or freed alone.
class PackedBlobs::Arena {
  public:
    char* allocate(std::size_t size) {
        if (size > m_left || m_next == nullptr) {
            const std::size_t block = std::max(size, BLOCK);
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
            m_next = m_blocks.back().get();
            m_left = block;
        }
        char* const at = m_next;
        m_next += size;
        m_left -= size;
        m_used += size;
        return at;
    }
    // The other arena's blocks, from now on freed with this one.
    void adopt(Arena&& other) {
        std::move(other.m_blocks.begin(), other.m_blocks.end(), std::back_inserter(m_blocks));
        m_used += other.m_used;
        other = Arena();
    }
    std::size_t used() const { return m_used; }

  private:
    // A block this size serves most chains whole.
    static constexpr std::size_t BLOCK = std::size_t{16} << 10;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_used = 0;
};

// The objects delta chains made, kept by pack and offset for the reads after them, as git keeps
// its delta bases; their bytes lie in the cache's arena. One table: a read looks up every object
// of a chain until it finds one kept, and most reads find none for many steps. Open addressing;
// no object starts at offset zero (the pack's header), which marks a free slot.
class PackedBlobs::DeltaBaseCache {
  public:
    Made* find(std::size_t pack, std::uint64_t offset) {
        if (m_slots.empty()) return nullptr;
        for (std::size_t i = slot_of(pack, offset);; i = (i + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[i];
            if (slot.offset == 0) return nullptr;
            if (slot.offset == offset && slot.pack == pack) return &slot.made;
        }
    }

    // Keeps `made` unless an object is kept at its place already.
    void insert(std::size_t pack, std::uint64_t offset, const Made& made) {
        if (2 * (m_size + 1) > m_slots.size()) grow();
        for (std::size_t i = slot_of(pack, offset);; i = (i + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[i];
            if (slot.offset == offset && slot.pack == pack) return;
            if (slot.offset != 0) continue;
            slot = Slot{offset, pack, made};
            ++m_size;
            return;
        }
    }

    std::size_t size() const { return m_size; }
    // The memory the objects made for the cache lie in (also those made and not kept).
    Arena& memory() { return m_memory; }

  private:
    struct Slot {
        std::uint64_t offset = 0;
        std::size_t pack = 0;
        Made made;
    };
    static constexpr std::size_t FIRST_SLOTS = 1024;

    std::size_t slot_of(std::size_t pack, std::uint64_t offset) const {
        const std::uint64_t mixed = (offset ^ (std::uint64_t{pack} << 48)) * 0x9e3779b97f4a7c15u;
        return static_cast<std::size_t>(mixed >> 32) & (m_slots.size() - 1);
    }

    void grow() {
        std::vector<Slot> old = std::exchange(
            m_slots, std::vector<Slot>(m_slots.empty() ? FIRST_SLOTS : 2 * m_slots.size()));
        m_size = 0;
        for (const Slot& slot : old) {
            if (slot.offset != 0) insert(slot.pack, slot.offset, slot.made);
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
    Arena m_memory;
};

PackedBlobs::PackedBlobs(std::filesystem::path objects)
    : m_objects(std::move(objects)), m_cache(std::make_shared<DeltaBaseCache>()) {}

PackedBlobs::~PackedBlobs() = default;

// The pack, where its index could be read; none otherwise.
std::unique_ptr<PackedBlobs::Pack> PackedBlobs::checked(std::unique_ptr<Pack> pack) {
    return pack->index ? std::move(pack) : nullptr;
}

PackedBlobs::PackedBlobs(std::string index, std::string pack)
    : m_cache(std::make_shared<DeltaBaseCache>()) {
    std::call_once(m_opened, [&] {
        auto held = checked(std::make_unique<Pack>(std::pair(std::move(index), std::move(pack))));
        if (held) m_packs.push_back(std::move(held));
    });
}

void PackedBlobs::open_packs() {
    // Stepped with an error code: a listing that fails ends here rather than throw.
    std::error_code error;
    for (stdfs::directory_iterator file(m_objects / "pack", error), end; !error && file != end;
         file.increment(error)) {
        if (file->path().extension() != ".idx") continue;
        auto index = MappedFile::open(file->path());
        auto pack = MappedFile::open(stdfs::path(file->path()).replace_extension(".pack"));
        if (!index || !pack) continue;
        if (auto held =
                checked(std::make_unique<Pack>(std::pair(std::move(*index), std::move(*pack))))) {
            m_packs.push_back(std::move(held));
        }
    }
}

// The entries of one read: from the object asked for down its chain to an object at hand, kept
// (in the cache read from) or whole in the pack.
struct PackedBlobs::Chain {
    std::vector<std::pair<std::uint64_t, Entry>> entries;
    std::optional<Made> kept;
    std::shared_ptr<DeltaBaseCache> cache;
    // The bytes the cache may still take.
    std::size_t room = 0;
};

// What one read made, and what holds its bytes: the cache whose arena they lie in, or a buffer
// of their own where they were not kept.
struct PackedBlobs::Unpacked {
    Made made;
    std::shared_ptr<DeltaBaseCache> cache;
    std::unique_ptr<char[]> own;
};

// The memory of the objects one read makes, in the order it makes them: each in the read's arena
// while the cache has room for it, else in a buffer of its own, freed once the next object is
// made from it. Nothing is given where the read's objects would take more than MAX_READ_BYTES.
class PackedBlobs::ReadMemory {
  public:
    // `room`: what the cache may still take; `held`: the bytes of the object the chain starts at.
    ReadMemory(std::size_t room, std::size_t held) : m_room(room), m_held(held) {}

    // Room for an object of `size` bytes and `extra` bytes of scratch after it; null where the
    // read would hold too much.
    char* allocate(std::size_t size, std::size_t extra = 0) {
        if (size > MAX_READ_BYTES - std::min(m_held, MAX_READ_BYTES)) return nullptr;
        m_held += size;
        m_kept = m_arena.used() + size + extra <= m_room;
        if (m_kept) return m_arena.allocate(size + extra);
        m_next = std::make_unique_for_overwrite<char[]>(size + extra);
        return m_next.get();
    }
    // The object last allocated is made, and its base is no longer needed: whether it is to be
    // kept.
    bool made() {
        m_last = m_kept ? nullptr : std::move(m_next);
        m_left_out = m_left_out || !m_kept;
        return m_kept;
    }
    // The buffer of the last object made where it is not kept.
    std::unique_ptr<char[]> take_last() { return std::move(m_last); }
    // Whether any object made was not kept for want of room.
    bool left_out() const { return m_left_out; }
    Arena& arena() { return m_arena; }

  private:
    std::size_t m_room;
    std::size_t m_held;
    Arena m_arena;
    std::unique_ptr<char[]> m_next;
    std::unique_ptr<char[]> m_last;
    bool m_kept = false;
    bool m_left_out = false;
};

std::optional<PackedBlobs::Chain> PackedBlobs::chain_of(std::size_t pack, std::uint64_t offset) {
    const Pack& file = *m_packs[pack];
    Chain chain;
    const std::lock_guard<std::mutex> lock(m_mutex);
    chain.cache = m_cache;
    chain.room = MAX_KEPT_BYTES - std::min(MAX_KEPT_BYTES, m_cache->memory().used());
    for (std::uint64_t at = offset;;) {
        if (const Made* kept = chain.cache->find(pack, at)) {
            chain.kept = *kept;
            return chain;
        }
        const auto entry = file.entry(at);
        if (!entry || chain.entries.size() > MAX_CHAIN) return std::nullopt;
        chain.entries.emplace_back(at, *entry);
        if (entry->type == OFS_DELTA) {
            at = entry->base_offset;
        } else if (entry->type != REF_DELTA) {
            return chain;
        } else if (const auto base = file.find(entry->base_id)) {
            at = *base;
        } else {
            return std::nullopt;
        }
    }
}

namespace {

// The bytes the entry of `file` makes, in `memory`, from the object `base` made before it where
// it is a delta.
template <class File, class Memory>
std::optional<std::string_view> made_bytes(const File& file, const Entry& entry,
                                           std::optional<std::string_view> base,
                                           Inflating& inflating, Memory& memory) {
    if (base) {
        if (entry.type != OFS_DELTA && entry.type != REF_DELTA) return std::nullopt;
        const auto delta = file.data(entry, inflating);
        if (!delta) return std::nullopt;
        return applied(*base, *delta, MAX_READ_BYTES,
                       [&memory](std::size_t size) { return memory.allocate(size); });
    }
    if (entry.type < 1 || entry.type > 4) return std::nullopt;
    // Inflated where it stays, not copied there.
    char* const bytes = memory.allocate(entry.size, Inflater::ROOM);
    if (bytes == nullptr || !file.data_into(entry, inflating.stream, bytes)) return std::nullopt;
    return std::string_view(bytes, entry.size);
}

}  // namespace

std::optional<PackedBlobs::Unpacked> PackedBlobs::unpack(std::size_t pack, std::uint64_t offset) {
    // Down the chain to an object at hand, then the deltas up; the objects made are kept for
    // other reads while there is room, also those of other threads (two of which may now and then
    // make the same object).
    std::optional<Chain> chain = chain_of(pack, offset);
    if (!chain) return std::nullopt;
    ReadMemory memory(chain->room, chain->kept ? chain->kept->bytes.size() : 0);
    std::vector<std::pair<std::uint64_t, Made>> kept;
    std::optional<Made> made = chain->kept;
    Inflating inflating;
    for (auto step = chain->entries.rbegin(); step != chain->entries.rend(); ++step) {
        const auto bytes =
            made_bytes(*m_packs[pack], step->second,
                       made ? std::optional(made->bytes) : std::nullopt, inflating, memory);
        if (!bytes) return std::nullopt;
        // A delta's object is of its base's type, not yet known to be any blob.
        made = Made{made ? made->type : step->second.type, *bytes, std::nullopt};
        if (memory.made()) kept.emplace_back(step->first, *made);
    }
    keep(pack, chain->cache, kept, memory);
    return Unpacked{*made, std::move(chain->cache), memory.take_last()};
}

void PackedBlobs::keep(std::size_t pack, const std::shared_ptr<DeltaBaseCache>& cache,
                       const std::vector<std::pair<std::uint64_t, Made>>& made,
                       ReadMemory& memory) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The memory goes with the cache read from, which the reader holds on to; objects made from
    // a cache since let go are not kept.
    cache->memory().adopt(std::move(memory.arena()));
    if (cache != m_cache) return;
    for (const auto& [offset, object] : made) cache->insert(pack, offset, object);
    // Once full, the next objects go to a new cache; this one is freed when its last reader is
    // done.
    if (memory.left_out() || cache->memory().used() >= MAX_KEPT_BYTES) {
        m_cache = std::make_shared<DeltaBaseCache>();
    }
}

bool PackedBlobs::has_room() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_cache->memory().used() < MAX_KEPT_BYTES / 2;
}

std::size_t PackedBlobs::kept() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_cache->size();
}

bool PackedBlobs::is_blob(const ObjectId& id, std::size_t pack, std::uint64_t offset,
                          const Made& made, DeltaBaseCache& cache) {
    if (made.type != OBJECT_BLOB) return false;
    if (made.blob_of == id) return true;
    if (blob_id(made.bytes) != id) return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Made* kept = cache.find(pack, offset)) kept->blob_of = id;
    return true;
}

std::shared_ptr<const std::string_view> PackedBlobs::read(const ObjectId& id) {
    std::call_once(m_opened, [this] { open_packs(); });
    for (std::size_t pack = 0; pack < m_packs.size(); ++pack) {
        const auto offset = m_packs[pack]->find(id.bytes.data());
        if (!offset) continue;
        auto unpacked = unpack(pack, *offset);
        if (!unpacked || !is_blob(id, pack, *offset, unpacked->made, *unpacked->cache)) {
            return nullptr;
        }
        // The bytes stay where they were made, with what holds them.
        const auto held = std::make_shared<Unpacked>(std::move(*unpacked));
        return std::shared_ptr<const std::string_view>(held, &held->made.bytes);
    }
    return nullptr;
}

std::optional<std::uint64_t> PackedBlobs::size(const ObjectId& id) {
    std::call_once(m_opened, [this] { open_packs(); });
    // Set up once for each thread: setting a stream up takes longer than reading a size.
    thread_local Inflater inflater(Inflater::Checksum::Skipped);
    for (const std::unique_ptr<Pack>& pack : m_packs) {
        const auto offset = pack->find(id.bytes.data());
        if (!offset) continue;
        const auto entry = pack->entry(*offset);
        if (!entry ||
            (entry->type != OBJECT_BLOB && entry->type != OFS_DELTA && entry->type != REF_DELTA)) {
            return std::nullopt;
        }
        return pack->made_size(*entry, inflater);
    }
    return std::nullopt;
}

ReadAhead::ReadAhead(std::shared_ptr<PackedBlobs> packed, Workers& workers)
    : m_packed(std::move(packed)), m_workers(workers) {}

void ReadAhead::start(std::vector<ObjectId> ids) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped || !m_ids.empty() || ids.empty()) return;
    m_ids = std::move(ids);
    const std::size_t readers =
        std::clamp<std::size_t>(m_ids.size() / BLOBS_PER_THREAD, 1, READ_AHEAD_THREADS);
    for (std::size_t k = 0; k < readers; ++k) m_jobs.push_back(m_workers.start([this] { read(); }));
}

void ReadAhead::read() {
    for (std::size_t first = m_next.fetch_add(BLOBS_PER_RUN);
         first < m_ids.size() && !m_stopped && m_packed->has_room();
         first = m_next.fetch_add(BLOBS_PER_RUN)) {
        for (std::size_t k = first; k < std::min(first + BLOBS_PER_RUN, m_ids.size()); ++k) {
            (void)m_packed->read(m_ids[k]);
        }
    }
}

std::vector<std::shared_ptr<Job>> ReadAhead::take_jobs(bool stop) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (stop) m_stopped = true;
    return std::move(m_jobs);
}

void ReadAhead::finish() {
    for (const std::shared_ptr<Job>& job : take_jobs(false)) job->wait();
}

void ReadAhead::stop() {
    for (const std::shared_ptr<Job>& job : take_jobs(true)) job->drop_or_wait();
}

}  // namespace tarvic::git::diff
