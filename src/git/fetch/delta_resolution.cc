// Depth first from each object stored whole: a stack of bases, the one at its top the base of the
// next delta made, each below it the base of the one above; a base whose deltas are all made is let
// go at once, and its place kept while the objects above it are in use, so that one let go to
// keep within the bound can be made again from the nearest base still held below it.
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
#include "git/objects/inflater.h"
#include "git/objects/pack_delta.h"
#include "platform/error.h"
#include "platform/io.h"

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

// The deltas on one base not yet made: those naming its offset, then those naming its id, as
// ranges of the two sorted lists.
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
    DeltaResolution::Made told;
    std::size_t bound;
    Inflater inflater;
    // Each offset delta's base offset and place, in order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ofs_bases;
    bool sorted = false;
    std::vector<Base> stack;
    std::size_t held = 0;

    Impl(ReceivedPack& pack, int fd, std::string path, CheckedObjectHash& hash,
         DeltaResolution::Made told, std::size_t bound)
        : pack(pack),
          reader(fd, path),
          path(std::move(path)),
          hash(hash),
          told(std::move(told)),
          bound(bound) {}

    void sort_bases() {
        if (sorted) return;
        sorted = true;
        for (std::uint32_t place = 0; place < pack.entries.size(); ++place) {
            const ReceivedEntry& entry = pack.entries[place];
            if (entry.type == OFS_DELTA_ENTRY) ofs_bases.emplace_back(entry.base, place);
        }
        std::sort(ofs_bases.begin(), ofs_bases.end());
        std::sort(pack.ref_bases.begin(), pack.ref_bases.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.bytes, a.second) < std::tie(b.first.bytes, b.second);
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

    // The next delta waiting on the base at the top.
    std::optional<std::uint32_t> take(Waiting& waiting) const {
        if (waiting.ofs_next < waiting.ofs_end) return ofs_bases[waiting.ofs_next++].second;
        if (waiting.ref_next < waiting.ref_end) return pack.ref_bases[waiting.ref_next++].second;
        return std::nullopt;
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
            filled += inflater.fill(out + filled, entry.size + 1 - filled);
            if (inflater.failure() != Z_OK) {
                const char* message = inflater.message();
                return err(
                    resolution_damage(message != nullptr ? message : "unknown compression error"));
            }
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

    // The id of the large object the delta makes of `base`, hashed as its instructions copy it.
    Result<ObjectId, IndexFailure> streamed_id(int type, std::string_view base,
                                               std::string_view delta, std::size_t size,
                                               std::size_t at) {
        if (!hash.start(type, size)) return err(*hash_failure());
        bool hashed = true;
        const bool whole =
            pack_delta::each_piece(base, delta, at, [&](const char* from, std::size_t length) {
                hashed = hash.update({from, length});
                return hashed;
            });
        if (!hashed) return err(*hash_failure());
        if (!whole) return err(resolution_damage(DELTA_FAILS));
        const auto id = hash.finish();
        if (!id) return err(*hash_failure());
        return *id;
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
        ReceivedEntry& entry = pack.entries[place];
        Made made;
        waiting_at(entry.offset, made.waiting);
        // Made whole only where a delta may be made of it: one that names its offset is known
        // now, one that names its id once it is hashed.
        if (*size > pack_delta::CLAIMED_ROOM && made.waiting.none()) {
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
        const auto id = hash.of(base.type, bytes->bytes);
        if (!id) return err(*hash_failure());
        entry.id = *id;
        entry.made = true;
        waiting_on(entry.id, made.waiting);
        if (!made.waiting.none()) made.bytes = std::move(*bytes);
        return made;
    }

    void let_go(Base& base) {
        if (!base.bytes.owner) return;
        held -= base.bytes.bytes.size();
        base.bytes = {};
    }

    void keep(Base& base, HeldBytes bytes) {
        held += bytes.bytes.size();
        base.bytes = std::move(bytes);
    }

    // The base at the top held again where it was let go: made from the nearest base held below
    // it, or its entry inflated again where none is.
    std::optional<IndexFailure> hold_top() {
        std::size_t from = stack.size() - 1;
        while (!stack[from].bytes.owner && from > 0) --from;
        if (!stack[from].bytes.owner) {
            auto bytes = inflate_entry(stack[from].place);
            if (!bytes.ok()) return bytes.error();
            keep(stack[from], std::move(*bytes));
        }
        for (std::size_t up = from + 1; up < stack.size(); ++up) {
            const auto delta = inflate_entry(stack[up].place);
            if (!delta.ok()) return delta.error();
            auto bytes = applied(stack[up - 1].bytes.bytes, delta->bytes);
            if (!bytes.ok()) return bytes.error();
            keep(stack[up], std::move(*bytes));
            if (stack[up - 1].waiting.none()) let_go(stack[up - 1]);
        }
        return std::nullopt;
    }

    // The bases below the top let go, lowest first, until those held are within the bound.
    void keep_within_bound() {
        for (std::size_t below = 0; held > bound && below + 1 < stack.size(); ++below) {
            let_go(stack[below]);
        }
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
        keep(first, std::move(bytes));
        stack.push_back(std::move(first));
        while (!stack.empty()) {
            const auto next = take(stack.back().waiting);
            if (!next) {
                let_go(stack.back());
                stack.pop_back();
                continue;
            }
            // An object twice in the pack: the deltas naming its id are made once.
            if (pack.entries[*next].made) continue;
            if (auto failed = hold_top()) return failed;
            keep_within_bound();
            auto made = make(*next);
            if (!made.ok()) return made.error();
            if (auto stop = told()) return stop;
            if (stack.back().waiting.none()) let_go(stack.back());
            if (made->waiting.none()) continue;
            Base above{*next, stack.back().type, {}, made->waiting};
            keep(above, std::move(made->bytes));
            stack.push_back(std::move(above));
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
            held = 0;
            return resolution_failure("out of memory");
        }
    }
};

DeltaResolution::DeltaResolution(ReceivedPack& pack, int fd, std::string path,
                                 CheckedObjectHash& hash, Made made, std::size_t base_bound)
    : m_impl(std::make_unique<Impl>(pack, fd, std::move(path), hash, std::move(made), base_bound)) {
}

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
