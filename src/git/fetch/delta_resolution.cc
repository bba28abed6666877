// Depth first from each object stored whole: a stack of bases, the one at its top the base of the
// next delta made, each below it the base of the one above; a base whose deltas are all made is let
// go at once, and its place kept while the objects above it are in use, so that one let go to
// keep within the bound can be made again from the nearest base still held below it. The deltas
// on a base are taken in the order of how many deltas lie above each (counted where they name
// their base by offset, known before anything is made), the most last: only a base where the chain
// branches waits below the one in use, and only while a branch no heavier than the one left on it
// is climbed, so that no more wait at once than the times the pack's deltas can be halved.
#include "git/fetch/delta_resolution.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "git/fetch/checked_object_hash.h"
#include "git/fetch/held_levels.h"
#include "git/objects/inflater.h"
#include "git/objects/pack_delta.h"
#include "platform/error.h"
#include "platform/io.h"
#include "platform/memory.h"

namespace tarvic::git {
namespace {

// Entries are read a window of this many bytes at a time (those after an entry are often the
// next read), and a large one in pieces of READ_PIECE.
constexpr std::size_t READ_WINDOW = std::size_t{64} << 10;
constexpr std::size_t READ_PIECE = std::size_t{1} << 20;
constexpr const char* DELTA_FAILS = "failed to apply delta";
constexpr const char* BASE_SIZE_DIFFERS =
    "failed to apply delta: base size does not match given data";

IndexFailure resolution_damage(std::string text) {
    return {IndexFailure::Kind::Damage, std::move(text)};
}

IndexFailure resolution_failure(std::string text) {
    return {IndexFailure::Kind::Here, std::move(text)};
}

// Room for an object of `size` bytes, filled by the caller (`out`), and a byte more, so that a
// stream's end is read past the last byte it makes.
HeldBytes room_for(std::size_t size, char*& out) {
    std::shared_ptr<char[]> room = std::make_shared_for_overwrite<char[]>(size + 1);
    out = room.get();
    return {std::move(room), {out, size}};
}

// The pack's file read at any offset, a window kept.
class PackFileReader {
  public:
    PackFileReader(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    // Bytes [from, from + size) of the file, `size` at most READ_PIECE; failure where they
    // cannot be read whole.
    Result<std::string_view, IndexFailure> read(std::uint64_t from, std::size_t size) {
        if (from < m_start || from + size > m_start + m_size) {
            if (auto failed = fill(from, std::max(size, READ_WINDOW), size)) return err(*failed);
        }
        return std::string_view(m_buffer.get() + (from - m_start), size);
    }

  private:
    std::optional<IndexFailure> fill(std::uint64_t from, std::size_t want, std::size_t needed) {
        if (m_room < want) {
            m_buffer = std::make_unique_for_overwrite<char[]>(want);
            m_room = want;
        }
        m_size = 0;
        m_start = from;
        const auto got = platform::read_full_at(m_fd, m_buffer.get(), want, from);
        if (!got.ok()) {
            return resolution_failure("failed to read the pack '" + m_path +
                                      "': " + got.error().message());
        }
        m_size = *got;
        if (m_size < needed) {
            return resolution_failure("failed to read the pack '" + m_path + "': it ends early");
        }
        return std::nullopt;
    }

    int m_fd;
    std::string m_path;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_room = 0;
    std::uint64_t m_start = 0;
    std::size_t m_size = 0;
};

// The deltas on one base not yet made: those naming its offset and those naming its id, as ranges
// of the two sorted lists.
struct Waiting {
    std::size_t ofs_next = 0, ofs_end = 0, ref_next = 0, ref_end = 0;

    bool none() const { return ofs_next == ofs_end && ref_next == ref_end; }
};

}  // namespace

struct DeltaResolution::Impl {
    // A base on the stack: its entry, the type of its chain, its bytes (none where let go) and
    // the deltas on it still to make.
    struct Base {
        std::uint32_t place = 0;
        int type = 0;
        HeldBytes bytes;
        Waiting waiting;
    };
    // What making a delta gave: its bytes where deltas wait on it, and those deltas.
    struct Made {
        HeldBytes bytes;
        Waiting waiting;
    };

    ReceivedPack& pack;
    PackFileReader reader;
    std::string path;
    CheckedObjectHash& hash;
    DeltaResolution::Told told;
    std::size_t bound;
    ResolutionCounts* counts;
    std::uint64_t memory = platform::physical_memory();
    Inflater inflater;
    // Each offset delta's base offset and place, in order (of base offset, then of the deltas
    // above each).
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ofs_bases;
    // Of each entry of the pack as it came, the deltas above it that name their bases by offset.
    std::vector<std::uint32_t> above;
    bool sorted = false;
    std::vector<Base> stack;
    HeldLevels held_levels;
    std::size_t held = 0;
    // The bytes made or hashed since the caller was last told.
    std::size_t untold = 0;

    Impl(ReceivedPack& pack, int fd, std::string path, CheckedObjectHash& hash,
         DeltaResolution::Told told, std::size_t bound, ResolutionCounts* counts)
        : pack(pack),
          reader(fd, path),
          path(std::move(path)),
          hash(hash),
          told(std::move(told)),
          bound(bound),
          counts(counts) {}

    std::uint32_t above_of(std::uint32_t place) const {
        return place < above.size() ? above[place] : 0;
    }

    // Counts the deltas above each entry, each offset delta's base before it in the pack.
    void count_above() {
        above.assign(pack.entries.size(), 0);
        for (auto place = static_cast<std::uint32_t>(above.size()); place-- > 0;) {
            const ReceivedEntry& entry = pack.entries[place];
            if (entry.type != OFS_DELTA_ENTRY) continue;
            const auto base = std::lower_bound(
                pack.entries.begin(), pack.entries.begin() + place, entry.base,
                [](const ReceivedEntry& a, std::uint64_t offset) { return a.offset < offset; });
            if (base == pack.entries.begin() + place || base->offset != entry.base) continue;
            std::uint32_t& count = above[static_cast<std::size_t>(base - pack.entries.begin())];
            count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(UINT32_MAX, std::uint64_t{count} + above[place] + 1));
        }
    }

    void sort_bases() {
        if (sorted) return;
        sorted = true;
        count_above();
        for (std::uint32_t place = 0; place < pack.entries.size(); ++place) {
            const ReceivedEntry& entry = pack.entries[place];
            if (entry.type == OFS_DELTA_ENTRY) ofs_bases.emplace_back(entry.base, place);
        }
        std::sort(ofs_bases.begin(), ofs_bases.end(), [&](const auto& a, const auto& b) {
            return std::tuple(a.first, above[a.second], a.second) <
                   std::tuple(b.first, above[b.second], b.second);
        });
        std::sort(pack.ref_bases.begin(), pack.ref_bases.end(), [&](const auto& a, const auto& b) {
            return std::tie(a.first.bytes, above[a.second], a.second) <
                   std::tie(b.first.bytes, above[b.second], b.second);
        });
    }

    // The deltas naming the entry at `offset`.
    void waiting_at(std::uint64_t offset, Waiting& waiting) const {
        const auto range = std::equal_range(
            ofs_bases.begin(), ofs_bases.end(), std::pair<std::uint64_t, std::uint32_t>{offset, 0},
            [](const auto& a, const auto& b) { return a.first < b.first; });
        waiting.ofs_next = static_cast<std::size_t>(range.first - ofs_bases.begin());
        waiting.ofs_end = static_cast<std::size_t>(range.second - ofs_bases.begin());
    }

    // The deltas naming the object `id`.
    void waiting_on(const ObjectId& id, Waiting& waiting) const {
        const auto range = std::equal_range(
            pack.ref_bases.begin(), pack.ref_bases.end(), std::pair<ObjectId, std::uint32_t>{id, 0},
            [](const auto& a, const auto& b) { return a.first.bytes < b.first.bytes; });
        waiting.ref_next = static_cast<std::size_t>(range.first - pack.ref_bases.begin());
        waiting.ref_end = static_cast<std::size_t>(range.second - pack.ref_bases.begin());
    }

    // The next delta waiting on the base at the top: of those naming it either way, the one with
    // fewer deltas above it.
    std::optional<std::uint32_t> take(Waiting& waiting) const {
        const bool by_offset = waiting.ofs_next < waiting.ofs_end;
        const bool by_id = waiting.ref_next < waiting.ref_end;
        if (by_offset && (!by_id || above_of(ofs_bases[waiting.ofs_next].second) <=
                                        above_of(pack.ref_bases[waiting.ref_next].second))) {
            return ofs_bases[waiting.ofs_next++].second;
        }
        if (by_id) return pack.ref_bases[waiting.ref_next++].second;
        return std::nullopt;
    }

    // The caller told of `bytes` more made or hashed, once they come to TOLD_EVERY.
    std::optional<IndexFailure> working(std::size_t bytes) {
        untold += bytes;
        if (untold < TOLD_EVERY) return std::nullopt;
        untold = 0;
        return told(false);
    }

    void note_held(std::size_t besides) {
        if (counts != nullptr) counts->peak_held = std::max(counts->peak_held, held + besides);
    }

    // The data of the entry at `place` inflated (it was found to make its size as it arrived).
    Result<HeldBytes, IndexFailure> inflate_entry(std::uint32_t place) {
        const ReceivedEntry& entry = pack.entries[place];
        std::uint64_t from = entry.data();
        const std::uint64_t to = pack.end_of(place);
        char* out = nullptr;
        HeldBytes made = room_for(entry.size, out);
        std::uint64_t filled = 0;
        bool started = false;
        do {
            if (!started || inflater.input_left() == 0) {
                if (from == to) return err(resolution_damage("the pack ends inside an object"));
                const auto input =
                    reader.read(from, std::min<std::uint64_t>(to - from, READ_PIECE));
                if (!input.ok()) return err(input.error());
                from += input->size();
                if (started) {
                    inflater.give(*input);
                } else if (!inflater.start(*input)) {
                    return err(resolution_failure("out of memory"));
                }
                started = true;
            }
            const std::size_t made_now =
                inflater.fill(out + filled, std::min(entry.size + 1 - filled, TOLD_EVERY));
            filled += made_now;
            if (inflater.failure() != Z_OK) {
                const char* message = inflater.message();
                return err(
                    resolution_damage(message != nullptr ? message : "unknown compression error"));
            }
            if (auto stop = working(made_now)) return err(*stop);
        } while (!inflater.ended() && filled <= entry.size);
        if (filled != entry.size) {
            return err(resolution_damage(filled < entry.size
                                             ? "an entry holds fewer bytes than its header claims"
                                             : "an entry holds more bytes than its header claims"));
        }
        return made;
    }

    // What the delta `delta` makes of `base`, whole.
    static Result<HeldBytes, IndexFailure> applied(std::string_view base, std::string_view delta) {
        HeldBytes out;
        const auto made =
            pack_delta::applied(base, delta, SIZE_MAX, [&](std::size_t size) -> char* {
                char* room = nullptr;
                out = room_for(size, room);
                return room;
            });
        if (!made) return err(resolution_damage(DELTA_FAILS));
        out.bytes = *made;
        return out;
    }

    // Checks that the delta fits its base's size: libgit2's words where it does not.
    static std::optional<IndexFailure> fits(std::string_view base, std::string_view delta) {
        std::size_t at = 0;
        const auto base_size = pack_delta::delta_size(delta, at);
        if (!base_size || !pack_delta::delta_size(delta, at) || *base_size != base.size()) {
            return resolution_damage(BASE_SIZE_DIFFERS);
        }
        return std::nullopt;
    }

    std::optional<IndexFailure> hash_failure() const {
        return hash.collided() ? resolution_damage(hash.failure())
                               : resolution_failure(hash.failure());
    }

    // The id of the object of type `type` whose bytes `each` gives, a piece a call to its
    // argument, `size` in all (false where it stops early).
    template <class Each>
    Result<ObjectId, IndexFailure> hashed(int type, std::size_t size, const Each& each) {
        if (!hash.start(type, size)) return err(*hash_failure());
        bool hashed = true;
        std::optional<IndexFailure> stop;
        const bool whole = each([&](const char* from, std::size_t length) {
            hashed = hash.update({from, length});
            if (hashed) stop = working(length);
            return hashed && !stop;
        });
        if (!hashed) return err(*hash_failure());
        if (stop) return err(*stop);
        if (!whole) return err(resolution_damage(DELTA_FAILS));
        const auto id = hash.finish();
        if (!id) return err(*hash_failure());
        return *id;
    }

    // The id of the large object the delta makes of `base`, hashed as its instructions copy it.
    Result<ObjectId, IndexFailure> streamed_id(int type, std::string_view base,
                                               std::string_view delta, std::size_t size,
                                               std::size_t at) {
        return hashed(type, size, [&](const auto& piece) {
            return pack_delta::each_piece(base, delta, at, piece);
        });
    }

    // The id of the object `bytes`, hashed TOLD_EVERY bytes at a time.
    Result<ObjectId, IndexFailure> id_of(int type, std::string_view bytes) {
        return hashed(type, bytes.size(), [&](const auto& piece) {
            for (std::size_t at = 0; at < bytes.size(); at += TOLD_EVERY) {
                if (!piece(bytes.data() + at, std::min(bytes.size() - at, TOLD_EVERY))) {
                    return false;
                }
            }
            return true;
        });
    }

    // Makes the delta at `place` from the base at the top, its id set; its bytes kept where
    // deltas wait on it.
    Result<Made, IndexFailure> make(std::uint32_t place) {
        const Base& base = stack.back();
        const std::string_view from = base.bytes.bytes;
        const auto delta = inflate_entry(place);
        if (!delta.ok()) return err(delta.error());
        if (auto misfit = fits(from, delta->bytes)) return err(*misfit);
        std::size_t at = 0;
        const auto size = pack_delta::claimed_size(from, delta->bytes, SIZE_MAX, at);
        if (!size) return err(resolution_damage(DELTA_FAILS));
        // Nothing that reads the repository could hold it (git's index-pack, the checkout).
        if (*size > memory) {
            return err(resolution_damage("the delta claims " + std::to_string(*size) +
                                         " bytes, more than this machine's memory"));
        }
        ReceivedEntry& entry = pack.entries[place];
        Made made;
        waiting_at(entry.offset, made.waiting);
        // Made whole only where a delta may be made of it: one that names its offset is known
        // now, one that names its id once it is hashed.
        if (*size > pack_delta::CLAIMED_ROOM && made.waiting.none()) {
            note_held(delta->bytes.size());
            const auto id = streamed_id(base.type, from, delta->bytes, *size, at);
            if (!id.ok()) return err(id.error());
            entry.id = *id;
            entry.made = true;
            waiting_on(entry.id, made.waiting);
            if (made.waiting.none()) return made;
            auto bytes = applied(from, delta->bytes);
            if (!bytes.ok()) return err(bytes.error());
            made.bytes = std::move(*bytes);
            return made;
        }
        auto bytes = applied(from, delta->bytes);
        if (!bytes.ok()) return err(bytes.error());
        note_held(delta->bytes.size() + bytes->bytes.size());
        const auto id = id_of(base.type, bytes->bytes);
        if (!id.ok()) return err(id.error());
        entry.id = *id;
        entry.made = true;
        waiting_on(entry.id, made.waiting);
        if (!made.waiting.none()) made.bytes = std::move(*bytes);
        return made;
    }

    void let_go(std::size_t level) {
        Base& base = stack[level];
        if (!base.bytes.owner) return;
        held -= base.bytes.bytes.size();
        base.bytes = {};
        held_levels.remove(level);
    }

    void keep(std::size_t level, HeldBytes bytes) {
        held += bytes.bytes.size();
        stack[level].bytes = std::move(bytes);
        held_levels.add(level);
    }

    // The bases below the highest held let go, those cheapest to make again first, until those
    // held beside it are within the bound.
    void keep_within_bound() {
        for (;;) {
            const auto highest = held_levels.at_or_below(stack.size() - 1);
            if (!highest || held - stack[*highest].bytes.bytes.size() <= bound) return;
            let_go(*held_levels.first_to_let_go());
        }
    }

    // The base at the top held again where it was let go: made from the nearest base held below
    // it, or its entry inflated again where none is, each level on the way kept where deltas
    // still wait on it and the bound allows.
    std::optional<IndexFailure> hold_top() {
        const std::size_t top = stack.size() - 1;
        if (stack[top].bytes.owner) return std::nullopt;
        std::size_t from = held_levels.at_or_below(top).value_or(0);
        if (!stack[from].bytes.owner) {
            auto bytes = inflate_entry(stack[from].place);
            if (!bytes.ok()) return bytes.error();
            keep(from, std::move(*bytes));
            if (counts != nullptr) ++counts->made_again;
        }
        for (std::size_t up = from + 1; up <= top; ++up) {
            const auto delta = inflate_entry(stack[up].place);
            if (!delta.ok()) return delta.error();
            auto bytes = applied(stack[up - 1].bytes.bytes, delta->bytes);
            if (!bytes.ok()) return bytes.error();
            const std::size_t size = bytes->bytes.size();
            keep(up, std::move(*bytes));
            note_held(delta->bytes.size());
            if (counts != nullptr) ++counts->made_again;
            if (stack[up - 1].waiting.none()) let_go(up - 1);
            keep_within_bound();
            if (auto stop = working(size)) return stop;
        }
        return std::nullopt;
    }

    // Makes every delta waiting on the object at `place` (its bytes given, or read), and every
    // delta waiting on those.
    std::optional<IndexFailure> resolve_from(std::uint32_t place, HeldBytes bytes) {
        const ReceivedEntry& root = pack.entries[place];
        Base first{place, root.type, {}, {}};
        waiting_at(root.offset, first.waiting);
        waiting_on(root.id, first.waiting);
        if (first.waiting.none()) return std::nullopt;
        if (!bytes.owner) {
            auto read = inflate_entry(place);
            if (!read.ok()) return read.error();
            bytes = std::move(*read);
        }
        stack.push_back(std::move(first));
        keep(stack.size() - 1, std::move(bytes));
        while (!stack.empty()) {
            const auto next = take(stack.back().waiting);
            if (!next) {
                let_go(stack.size() - 1);
                stack.pop_back();
                continue;
            }
            // An object twice in the pack: the deltas naming its id are made once.
            if (pack.entries[*next].made) continue;
            if (auto failed = hold_top()) return failed;
            auto made = make(*next);
            if (!made.ok()) return made.error();
            if (auto stop = told(true)) return stop;
            if (stack.back().waiting.none()) let_go(stack.size() - 1);
            if (made->waiting.none()) continue;
            stack.push_back({*next, stack.back().type, {}, made->waiting});
            keep(stack.size() - 1, std::move(made->bytes));
            keep_within_bound();
        }
        return std::nullopt;
    }

    std::optional<IndexFailure> guarded(std::uint32_t place, HeldBytes bytes) {
        sort_bases();
        try {
            return resolve_from(place, std::move(bytes));
        } catch (const std::bad_alloc&) {
            stack.clear();
            held_levels = HeldLevels();
            held = 0;
            return resolution_failure("out of memory");
        }
    }
};

DeltaResolution::DeltaResolution(ReceivedPack& pack, int fd, std::string path,
                                 CheckedObjectHash& hash, Told told, std::size_t base_bound,
                                 ResolutionCounts* counts)
    : m_impl(std::make_unique<Impl>(pack, fd, std::move(path), hash, std::move(told), base_bound,
                                    counts)) {}

DeltaResolution::~DeltaResolution() = default;

std::optional<IndexFailure> DeltaResolution::from_pack() {
    const auto count = static_cast<std::uint32_t>(m_impl->pack.entries.size());
    for (std::uint32_t place = 0; place < count; ++place) {
        if (m_impl->pack.entries[place].is_delta()) continue;
        if (auto failed = m_impl->guarded(place, {})) return failed;
    }
    return std::nullopt;
}

std::optional<IndexFailure> DeltaResolution::from_added(HeldBytes bytes) {
    // The list of offset deltas stays as it is: none names an object added after the pack.
    return m_impl->guarded(static_cast<std::uint32_t>(m_impl->pack.entries.size() - 1),
                           std::move(bytes));
}

}  // namespace tarvic::git
