// A pack is "PACK", its version (2 or 3) and its count of entries, the entries, and the SHA-1 of
// all before it. Each entry is "<type and size as a varint><base: an offset varint or an id><zlib
// stream>": only the stream's own end tells where the next entry starts, so each is inflated as it
// arrives, into a scratch buffer (an object's bytes hashed on the way), whatever the pieces the
// bytes come in.
#include "git/fetch/pack_indexer.h"

#include <fcntl.h>
#include <git2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "git/errors.h"
#include "git/fetch/checked_object_hash.h"
#include "git/fetch/pack_writer.h"
#include "git/objects/inflater.h"
#include "git/objects/mapped_file.h"
#include "git/objects/pack_stream.h"
#include "git/objects/sha1.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t PACK_HEADER_SIZE = 12;
constexpr std::size_t PACK_CHECKSUM_SIZE = 20;
// No entry's header is longer: a type and size of eleven bytes, then a base of twenty.
constexpr std::size_t LONGEST_ENTRY_HEADER = 32;
// An entry's data is inflated this much at a time as it arrives.
constexpr std::size_t SCRATCH_SIZE = std::size_t{64} << 10;
// The pack is read this much at a time where it is hashed again.
constexpr std::size_t REHASH_PIECE = std::size_t{1} << 20;
// git's mode for the files of a pack.
constexpr mode_t PACK_FILE_MODE = 0444;

IndexFailure damage(std::string text) { return {IndexFailure::Kind::Damage, std::move(text)}; }

// Kind::Here marks a failure of this machine (a file, memory), as against Kind::Damage, where the
// bytes of the pack are at fault.
IndexFailure failure_here(std::string what, const std::error_code& error) {
    return {IndexFailure::Kind::Here, std::move(what) + ": " + error.message()};
}

// Goes on from `crc`, 0 to begin, so an entry's CRC can be built piece by piece. crc32_z takes a
// size_t, where crc32 would cut a length past 32 bits.
std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// A file of `folder` made under a temporary name git gives it ("tmp_pack_XXXXXX"), opened for
// reading and writing.
Result<platform::Fd, std::error_code> temporary_file(const stdfs::path& folder, const char* prefix,
                                                     std::string& path) {
    // mkostemp writes the chosen name over the X's in the caller's own string. On failure the
    // string names no file made here, so both callers clear it before ~State could unlink it.
    path = (folder / prefix).string() + "XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return err(platform::last_error());
    return platform::Fd(fd);
}

// What the next byte belongs to. EntryHeader and EntryData alternate once per entry until `count`
// entries are in; a pack of no entries goes from PackHeader straight to Trailer.
enum class Phase { PackHeader, EntryHeader, EntryData, Trailer };

}  // namespace

// All that is known of one pack between calls. append() writes each piece to the file and runs it
// through read(); commit() then checks the end with whole(), has the deltas resolved, adds missing
// bases and calls write_index(). The temporary files belong to it until they get their final
// names.
struct PackIndexer::State {
    stdfs::path folder;
    git_odb* odb = nullptr;
    Options options;
    std::string pack_path;
    platform::Fd pack_fd;
    std::string index_path;
    std::unique_ptr<CheckedObjectHash> hash;
    Inflater inflater;
    // Holds inflated bytes while entries arrive and deflated ones in add_base(), which runs only
    // after the last entry has ended.
    std::unique_ptr<char[]> scratch = std::make_unique_for_overwrite<char[]>(SCRATCH_SIZE);

    // The pack's checksum as it arrives: of all but the last twenty bytes, held back.
    Sha1 sum;
    // Only the first `tail_size` bytes count. Once the pack has arrived whole they are the
    // checksum its sender wrote.
    std::array<char, PACK_CHECKSUM_SIZE> tail{};
    std::size_t tail_size = 0;

    Phase phase = Phase::PackHeader;
    // A header's bytes while they arrive in pieces.
    std::string pending;
    // The entries the header announced. It stays as it is when bases are added, which is how
    // commit() notices them.
    std::uint32_t count = 0;
    // Where the next byte read is in the pack.
    std::uint64_t at = 0;
    // The entry now arriving; it joins pack.entries only when its stream has ended and its size is
    // right.
    ReceivedEntry entry;
    // Whether the inflater already works on this entry's stream, so that a further piece continues
    // it and does not start it anew.
    bool inflating = false;
    std::uint64_t inflated = 0;
    // The bytes inflated since the caller was last told.
    std::size_t untold = 0;
    // Bytes seen after the last entry: exactly twenty are right.
    std::uint64_t trailer = 0;
    ReceivedPack pack;

    // The first failure, kept: append() and commit() return it from then on without touching the
    // pack.
    std::optional<IndexFailure> failure;
    // Empty until both files have their final names, and so also the sign for ~State to keep them.
    std::string name;

    // Without a name the pack was not finished, and neither file may stay. The paths follow the
    // renames, so a pack already renamed goes too when its index fails.
    ~State() {
        if (!name.empty()) return;
        if (!pack_path.empty()) ::unlink(pack_path.c_str());
        if (!index_path.empty()) ::unlink(index_path.c_str());
    }

    // The bytes that arrived taken into the checksum, the last twenty held back.
    void checksum(std::string_view bytes) {
        // A piece of twenty bytes or more pushes out the whole old tail, which is hashed first
        // because it came first.
        if (bytes.size() >= PACK_CHECKSUM_SIZE) {
            sum.update({tail.data(), tail_size});
            sum.update(bytes.substr(0, bytes.size() - PACK_CHECKSUM_SIZE));
            std::memcpy(tail.data(), bytes.data() + bytes.size() - PACK_CHECKSUM_SIZE,
                        PACK_CHECKSUM_SIZE);
            tail_size = PACK_CHECKSUM_SIZE;
            return;
        }
        // How many of the oldest held bytes the new ones push out. With 20 held and 5 arriving, 5
        // are hashed, 15 move down and the 5 go in behind them. With 8 held and 6 arriving, none
        // are: the max keeps the unsigned subtraction from wrapping below zero.
        const std::size_t over =
            std::max(tail_size + bytes.size(), PACK_CHECKSUM_SIZE) - PACK_CHECKSUM_SIZE;
        sum.update({tail.data(), over});
        std::memmove(tail.data(), tail.data() + over, tail_size - over);
        std::memcpy(tail.data() + tail_size - over, bytes.data(), bytes.size());
        tail_size += bytes.size() - over;
    }

    // Gives the caller the counts so far; a code other than zero stops the indexing and is kept in
    // the failure.
    std::optional<IndexFailure> told(git_indexer_progress& stats) {
        if (options.progress == nullptr) return std::nullopt;
        const int code = options.progress(&stats, options.payload);
        if (code == 0) return std::nullopt;
        return IndexFailure{IndexFailure::Kind::Stopped,
                            "indexer progress callback returned " + std::to_string(code), code};
    }

    // Each step takes what it uses off the front of `bytes`, so one piece may finish an entry,
    // hold several more and begin another.
    std::optional<IndexFailure> read(std::string_view bytes, git_indexer_progress& stats) {
        while (!bytes.empty()) {
            std::optional<IndexFailure> failed;
            switch (phase) {
                case Phase::PackHeader:
                    failed = pack_header(bytes, stats);
                    break;
                case Phase::EntryHeader:
                    failed = entry_header(bytes);
                    break;
                case Phase::EntryData:
                    failed = entry_data(bytes, stats);
                    break;
                case Phase::Trailer:
                    // Only counted here: checksum() has already held back the last twenty bytes
                    // for whole() to compare.
                    trailer += bytes.size();
                    bytes = {};
                    break;
            }
            if (failed) return failed;
        }
        return std::nullopt;
    }

    // Up to twelve bytes: "PACK", the version, the count.
    std::optional<IndexFailure> pack_header(std::string_view& bytes, git_indexer_progress& stats) {
        // Takes no more than the header still lacks: pieces of 5 and 100 bytes give 5 and then 7,
        // and the other 93 are left for the entries.
        const std::size_t taken = std::min(bytes.size(), PACK_HEADER_SIZE - pending.size());
        pending.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (pending.size() < PACK_HEADER_SIZE) return std::nullopt;
        if (!pending.starts_with("PACK")) return damage("wrong pack signature");
        const std::uint32_t version = big_endian32(pending.data() + 4);
        if (version != 2 && version != 3) return damage("wrong pack version");
        count = big_endian32(pending.data() + 8);
        pending.clear();
        at = PACK_HEADER_SIZE;
        phase = count == 0 ? Phase::Trailer : Phase::EntryHeader;
        stats.total_objects = count;
        stats.received_objects = 0;
        stats.indexed_objects = 0;
        stats.local_objects = 0;
        stats.total_deltas = 0;
        stats.indexed_deltas = 0;
        return told(stats);
    }

    // An entry's header, once it is whole: the entry begins.
    std::optional<IndexFailure> entry_header(std::string_view& bytes) {
        // The header's bytes that came in earlier pieces. With none, the header is read straight
        // from the piece; otherwise the new bytes are joined to them, up to the longest a header
        // can be.
        const std::size_t before = pending.size();
        std::string_view view = bytes;
        if (before > 0) {
            pending.append(bytes.substr(0, LONGEST_ENTRY_HEADER - before));
            view = pending;
        }
        const ArrivingHeader header = arriving_header(view);
        // The bytes are kept and the rest awaited. Only those new in this piece are taken off:
        // with 2 pending and 1 arriving, pending grows to 3 and 1 is removed.
        if (header.read == ArrivingHeader::Read::Short) {
            if (before == 0) pending.assign(bytes);
            bytes.remove_prefix(pending.size() - before);
            return std::nullopt;
        }
        if (header.read == ArrivingHeader::Read::Malformed) return damage("an entry is malformed");
        // A base lies before its delta. A distance of zero would make the entry its own base, and
        // one past `at` would wrap the subtraction below.
        if (header.type == OFS_DELTA_ENTRY && (header.back == 0 || header.back > at)) {
            return damage("invalid pack file - out of bounds");
        }
        entry = ReceivedEntry{};
        entry.offset = at;
        entry.size = header.size;
        entry.header = static_cast<std::uint8_t>(header.length);
        entry.type = static_cast<std::uint8_t>(header.type);
        if (header.type == OFS_DELTA_ENTRY) entry.base = at - header.back;
        // The base is known only by id and may come later in the pack, or not at all. The pair
        // keeps the place this entry will have: it is not pushed yet, so that is the present size
        // of the list.
        if (header.type == REF_DELTA_ENTRY) {
            ObjectId base;
            std::memcpy(base.bytes.data(), header.base_id.data(), OBJECT_ID_SIZE);
            pack.ref_bases.emplace_back(base, static_cast<std::uint32_t>(pack.entries.size()));
        }
        // Cut to the header's length, since `view` may run on into the stream; entry_data()
        // carries the CRC on from here.
        entry.crc = crc_of(0, view.substr(0, header.length));
        // A delta's own bytes are not the object's, so they are not hashed: its id is known only
        // once the object is made from its base.
        if (!entry.is_delta() && !hash->start(header.type, header.size)) {
            return IndexFailure{IndexFailure::Kind::Here, hash->failure()};
        }
        at += header.length;
        // The header less what earlier pieces held: for a header of 3 bytes with 2 pending, 1 is
        // taken from this piece.
        bytes.remove_prefix(header.length - before);
        pending.clear();
        phase = Phase::EntryData;
        inflating = false;
        inflated = 0;
        return std::nullopt;
    }

    // The bytes of an entry's stream as far as they go.
    std::optional<IndexFailure> entry_data(std::string_view& bytes, git_indexer_progress& stats) {
        // A stream split over pieces goes on where it stopped; the first piece of an entry starts
        // a new one.
        if (inflating) {
            inflater.give(bytes);
        } else if (!inflater.start(bytes)) {
            return IndexFailure{IndexFailure::Kind::Here, "out of memory"};
        }
        inflating = true;
        for (;;) {
            const std::size_t made = inflater.fill(scratch.get(), SCRATCH_SIZE);
            // Checked before the bytes are counted or hashed, so `inflated` stays at or below the
            // claimed size and the subtraction cannot wrap.
            if (made > entry.size - inflated) {
                return damage("an entry holds more bytes than its header claims");
            }
            inflated += made;
            if (!entry.is_delta() && made > 0 && !hash->update({scratch.get(), made})) {
                return IndexFailure{IndexFailure::Kind::Here, hash->failure()};
            }
            // A few bytes of a stream may inflate to gigabytes: the caller may stop meanwhile.
            if ((untold += made) >= DeltaResolution::TOLD_EVERY) {
                untold = 0;
                if (auto stop = told(stats)) return stop;
            }
            if (const int failure = inflater.failure(); failure != Z_OK) {
                if (failure == Z_MEM_ERROR)
                    return IndexFailure{IndexFailure::Kind::Here, "out of memory"};
                const char* message = inflater.message();
                return damage(message != nullptr ? message : "unknown compression error");
            }
            // A full scratch buffer may mean more output is waiting even with the input used up,
            // so only a fill that falls short ends the loop.
            if (inflater.ended() || made < SCRATCH_SIZE) break;
        }
        // The stream may end inside the piece. Of 1000 bytes with 300 left over, 700 are this
        // entry's, and the 300 stay in `bytes` for the next header or the trailer.
        const std::size_t taken = bytes.size() - inflater.input_left();
        // The CRC is of the compressed bytes as the pack stores them, not of the object.
        entry.crc = crc_of(entry.crc, bytes.substr(0, taken));
        at += taken;
        bytes.remove_prefix(taken);
        // An unfinished stream leaves the phase as it is, and the next piece comes back here.
        return inflater.ended() ? entry_end(stats) : std::nullopt;
    }

    std::optional<IndexFailure> entry_end(git_indexer_progress& stats) {
        if (inflated != entry.size)
            return damage("an entry holds fewer bytes than its header claims");
        if (!entry.is_delta()) {
            const auto id = hash->finish();
            if (!id) {
                // A collision found by the hash is the pack's fault; any other failure to hash is
                // this machine's.
                return IndexFailure{
                    hash->collided() ? IndexFailure::Kind::Damage : IndexFailure::Kind::Here,
                    hash->failure()};
            }
            entry.id = *id;
            // Marks the id as known. Deltas are pushed with this unset, and add_missing_bases()
            // looks for the entries where it still is.
            entry.made = true;
            ++stats.indexed_objects;
        }
        // Entries are kept in the order they arrive, as the places noted in ref_bases require.
        pack.entries.push_back(entry);
        ++stats.received_objects;
        phase = pack.entries.size() == count ? Phase::Trailer : Phase::EntryHeader;
        return told(stats);
    }

    Result<void, IndexFailure> whole(git_indexer_progress& stats);
    Result<void, IndexFailure> add_missing_bases(DeltaResolution& resolution,
                                                 git_indexer_progress& stats);
    Result<void, IndexFailure> add_base(git_odb_object* object, const ObjectId& id);
    Result<std::array<std::uint8_t, 20>, IndexFailure> checksum_again();
    Result<void, IndexFailure> write_index(const std::array<std::uint8_t, 20>& checksum);
};

// The pack arrived whole: every entry, then exactly its checksum, which is theirs.
Result<void, IndexFailure> PackIndexer::State::whole(git_indexer_progress& stats) {
    if (phase == Phase::PackHeader) return err(damage(std::string(PACK_HEADER_CUT)));
    if (phase != Phase::Trailer) return err(damage("the pack ends inside an object"));
    // The length is tested before the checksum: only with exactly twenty bytes after the last
    // entry does `tail` hold the checksum and nothing of an entry.
    if (trailer < PACK_CHECKSUM_SIZE) return err(damage("missing trailer at the end of the pack"));
    if (trailer > PACK_CHECKSUM_SIZE) {
        return err(damage("unexpected data at the end of the pack"));
    }
    const auto sent = sum.finish();
    if (std::memcmp(sent.data(), tail.data(), PACK_CHECKSUM_SIZE) != 0) {
        return err(damage("packfile trailer mismatch"));
    }
    // `at` stood still during the trailer, so this is where the sent checksum starts, and where a
    // first added base is written over it.
    pack.end = at;
    // Before resolution indexed_objects counts only objects stored whole, so the rest are deltas.
    // Later the sum would come out too small, as commit() adds each delta made.
    stats.total_deltas = stats.total_objects - stats.indexed_objects;
    return Ok{};
}

// The bases a thin pack's deltas name and it leaves out, read from the repository and added to
// the pack as objects stored whole, each followed by the deltas it is the base of; taken in the
// order of the deltas naming them, as git's index-pack takes them.
Result<void, IndexFailure> PackIndexer::State::add_missing_bases(DeltaResolution& resolution,
                                                                 git_indexer_progress& stats) {
    std::vector<std::pair<std::uint32_t, ObjectId>> waiting;
    // Run after from_pack(), so a delta still not made here lacks a base somewhere down its chain.
    for (const auto& [base, place] : pack.ref_bases) {
        if (!pack.entries[place].made) waiting.emplace_back(place, base);
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [place, base] : waiting) {
        // A base added earlier in this loop may have made this delta too. Reading its base again
        // would put the same object in the pack twice, which write_index() refuses.
        if (pack.entries[place].made) continue;
        git_oid oid;
        base.to(oid);
        git_odb_object* raw = nullptr;
        // One the repository does not hold (or cannot read) may still be made from another.
        if (git_odb_read(&raw, odb, &oid) < 0) continue;
        // Shared, so that the bytes handed to the resolution keep the object alive for as long as
        // they are held.
        const std::shared_ptr<git_odb_object> object(raw, git_odb_object_free);
        // The entry is added first: from_added() is handed only the bytes, not the id or the
        // place.
        if (auto added = add_base(raw, base); !added.ok()) return added;
        ++stats.local_objects;
        const HeldBytes bytes{
            object, {static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)}};
        if (auto failed = resolution.from_added(bytes)) return err(std::move(*failed));
    }
    // Bases that could not be read were passed over, and libgit2 must not go on reporting their
    // errors.
    git_error_clear();
    // Looks at all entries, not just the waiting ones, since deltas by offset can hang on a
    // missing base as well.
    for (const ReceivedEntry& received : pack.entries) {
        if (!received.made) return err(damage("missing delta bases"));
    }
    return Ok{};
}

// The object written at the pack's end as an entry stored whole, deflated as git deflates it.
Result<void, IndexFailure> PackIndexer::State::add_base(git_odb_object* object,
                                                        const ObjectId& id) {
    const auto type = static_cast<int>(git_odb_object_type(object));
    const std::string_view bytes(static_cast<const char*>(git_odb_object_data(object)),
                                 git_odb_object_size(object));
    ReceivedEntry added;
    added.offset = pack.end;
    added.size = bytes.size();
    added.type = static_cast<std::uint8_t>(type);
    added.id = id;
    added.made = true;
    const std::string header = pack_entry_header(type, bytes.size());
    added.header = static_cast<std::uint8_t>(header.size());
    // A running end of its own: pack.end moves and the entry is listed only once all of it is
    // written.
    std::uint64_t end = pack.end;
    const auto put = [&](std::string_view piece) -> Result<void, IndexFailure> {
        if (auto wrote = platform::write_all_at(pack_fd.get(), piece, end); !wrote.ok()) {
            return err(failure_here("failed to write the pack '" + pack_path + "'", wrote.error()));
        }
        added.crc = crc_of(added.crc, piece);
        end += piece.size();
        return Ok{};
    };
    if (auto wrote = put(header); !wrote.ok()) return wrote;
    z_stream stream{};
    if (deflateInit(&stream, options.compression) != Z_OK) {
        return err(IndexFailure{IndexFailure::Kind::Here, "out of memory"});
    }
    // Frees zlib's state on every way out from here on, the early returns included.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, deflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    int code = Z_OK;
    std::size_t left = bytes.size();
    while (code != Z_STREAM_END) {
        // avail_in is 32 bits wide, so a larger object is given in parts. For 5 GiB the first call
        // is offered 4,294,967,295 bytes; `left` falls by what deflate really took, and next_in
        // moves by itself.
        const auto given = static_cast<uInt>(std::min<std::size_t>(left, UINT32_MAX));
        stream.avail_in = given;
        stream.next_out = reinterpret_cast<Bytef*>(scratch.get());
        stream.avail_out = static_cast<uInt>(SCRATCH_SIZE);
        // Z_FINISH once all that is left is on offer, and again on each later call until the
        // stream ends. An empty object offers 0 of 0 and so finishes from the first call.
        code = deflate(&stream, given == left ? Z_FINISH : Z_NO_FLUSH);
        left -= given - stream.avail_in;
        // Z_BUF_ERROR only says that a call could make no progress; zlib allows going on after it.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            return err(IndexFailure{IndexFailure::Kind::Here, "failed to deflate an object"});
        }
        const std::size_t made = SCRATCH_SIZE - stream.avail_out;
        if (auto wrote = put({scratch.get(), made}); !wrote.ok()) return wrote;
    }
    pack.entries.push_back(added);
    pack.end = end;
    return Ok{};
}

// The pack's checksum after bases were added: its header counts them, and all of it is hashed
// again.
Result<std::array<std::uint8_t, 20>, IndexFailure> PackIndexer::State::checksum_again() {
    const auto total = static_cast<std::uint32_t>(pack.entries.size());
    const char counted[4] = {static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                             static_cast<char>(total >> 8), static_cast<char>(total)};
    const auto failed = [&](const std::error_code& error) {
        return err(failure_here("failed to write the pack '" + pack_path + "'", error));
    };
    // The count follows the signature and the version, at byte 8. It must be in the file before
    // the hashing below reads it back.
    if (auto wrote = platform::write_all_at(pack_fd.get(), {counted, 4}, 8); !wrote.ok()) {
        return failed(wrote.error());
    }
    Sha1 again;
    const auto piece = std::make_unique_for_overwrite<char[]>(REHASH_PIECE);
    for (std::uint64_t from = 0; from < pack.end;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(REHASH_PIECE, pack.end - from));
        const auto got = platform::read_full_at(pack_fd.get(), piece.get(), size, from);
        if (!got.ok()) return failed(got.error());
        // The file ends before pack.end, so its bytes are not those that were written.
        if (*got < size) return failed(std::make_error_code(std::errc::io_error));
        again.update({piece.get(), size});
        from += size;
    }
    const auto checksum = again.finish();
    // Nothing needs cutting off: an added base and these twenty bytes reach past the end of the
    // old checksum, which began where the first base does.
    if (auto wrote = platform::write_all_at(
            pack_fd.get(), {reinterpret_cast<const char*>(checksum.data()), checksum.size()},
            pack.end);
        !wrote.ok()) {
        return failed(wrote.error());
    }
    return checksum;
}

// The index written under a temporary name, then both files named after the pack's checksum.
Result<void, IndexFailure> PackIndexer::State::write_index(
    const std::array<std::uint8_t, 20>& checksum) {
    std::vector<IndexedObject> objects;
    objects.reserve(pack.entries.size());
    for (const ReceivedEntry& received : pack.entries) {
        objects.push_back({received.id, received.crc, received.offset});
    }
    // write_pack_index() needs the ids in order for its counts, and sorting puts equal ids side by
    // side for the check below.
    std::sort(objects.begin(), objects.end(), [](const IndexedObject& a, const IndexedObject& b) {
        return a.id.bytes < b.id.bytes;
    });
    for (std::size_t i = 1; i < objects.size(); ++i) {
        if (objects[i].id == objects[i - 1].id) {
            return err(damage("duplicate object " + objects[i].id.hex() + " found in pack"));
        }
    }
    auto index = temporary_file(folder, "tmp_idx_", index_path);
    if (!index.ok()) {
        index_path.clear();
        return err(
            failure_here("failed to make a file in '" + folder.string() + "'", index.error()));
    }
    const auto written =
        write_pack_index(index->get(), objects, checksum, options.largest_small_offset);
    if (!written.ok()) {
        return err(failure_here("failed to write the index '" + index_path + "'", written.error()));
    }
    // ObjectId serves only to spell the twenty bytes as hex; the checksum is no object's id.
    const std::string named = "pack-" + ObjectId{checksum}.hex();
    // The pack is named first: git finds packs by their index, so an index must not appear before
    // its pack.
    const std::pair<std::string*, platform::Fd*> files[] = {{&pack_path, &pack_fd},
                                                            {&index_path, &*index}};
    for (const auto& [path, fd] : files) {
        const std::string to = (folder / named).string() + (fd == &pack_fd ? ".pack" : ".idx");
        ::fchmod(fd->get(), PACK_FILE_MODE);
        // Closed and checked before the rename, so a write error reported only on closing keeps
        // the file from getting its final name.
        if (auto closed = fd->close(); !closed.ok()) {
            return err(failure_here("failed to write '" + *path + "'", closed.error()));
        }
        if (::rename(path->c_str(), to.c_str()) != 0) {
            return err(failure_here("failed to name '" + *path + "'", platform::last_error()));
        }
        *path = to;
    }
    // Set last, when both files are in place; from here ~State leaves them alone.
    name = named;
    return Ok{};
}

PackIndexer::PackIndexer(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defined here because destroying the unique_ptr needs State to be complete.
PackIndexer::~PackIndexer() = default;

Result<std::unique_ptr<PackIndexer>, IndexFailure> PackIndexer::open(
    const std::filesystem::path& folder, git_odb* odb, const Options& options) {
    auto state = std::make_unique<State>();
    state->folder = folder;
    state->odb = odb;
    state->options = options;
    // Made before the temporary file, so a failure here leaves nothing in the folder.
    state->hash = CheckedObjectHash::make();
    if (!state->hash) {
        return err(IndexFailure{IndexFailure::Kind::Here, last_error(GIT_ERROR).message});
    }
    auto pack = temporary_file(folder, "tmp_pack_", state->pack_path);
    if (!pack.ok()) {
        state->pack_path.clear();
        return err(
            failure_here("failed to make a file in '" + folder.string() + "'", pack.error()));
    }
    state->pack_fd = std::move(*pack);
    return std::unique_ptr<PackIndexer>(new PackIndexer(std::move(state)));
}

Result<void, IndexFailure> PackIndexer::append(std::string_view bytes,
                                               git_indexer_progress& stats) {
    State& state = *m_state;
    if (state.failure) return err(*state.failure);
    // Written before it is read: commit() resolves deltas from the file, so each byte counted in
    // `at` must already be there.
    if (auto wrote = platform::write_all(state.pack_fd.get(), bytes); !wrote.ok()) {
        state.failure =
            failure_here("failed to write the pack '" + state.pack_path + "'", wrote.error());
    } else {
        state.checksum(bytes);
        state.failure = state.read(bytes, stats);
    }
    if (state.failure) return err(*state.failure);
    return Ok{};
}

Result<void, IndexFailure> PackIndexer::commit(git_indexer_progress& stats) {
    State& state = *m_state;
    if (state.failure) return err(*state.failure);
    // Run as one call so that a failure at any step is recorded once, below, and a later call
    // returns it again.
    auto done = [&]() -> Result<void, IndexFailure> {
        if (auto whole = state.whole(stats); !whole.ok()) return whole;
        DeltaResolution resolution(
            state.pack, state.pack_fd.get(), state.pack_path, *state.hash,
            [&](bool made) -> std::optional<IndexFailure> {
                // Calls with `made` unset count nothing and only give the caller a chance to stop.
                if (made) {
                    ++stats.indexed_objects;
                    ++stats.indexed_deltas;
                }
                return state.told(stats);
            },
            state.options.base_bound, state.options.counts);
        // All that the pack can make by itself comes first; otherwise a base that is itself a
        // delta in the pack would seem missing and be added again.
        if (auto failed = resolution.from_pack()) return err(std::move(*failed));
        if (auto added = state.add_missing_bases(resolution, stats); !added.ok()) return added;
        std::array<std::uint8_t, 20> checksum;
        std::memcpy(checksum.data(), state.tail.data(), checksum.size());
        // More entries than announced means bases were added: the header's count and the sent
        // checksum no longer fit. Otherwise the sent checksum, already compared in whole(), is
        // used.
        if (state.pack.entries.size() > state.count) {
            auto again = state.checksum_again();
            if (!again.ok()) return err(again.error());
            checksum = *again;
        }
        return state.write_index(checksum);
    }();
    if (!done.ok()) state.failure = done.error();
    return done;
}

// Empty until commit() has succeeded.
const std::string& PackIndexer::name() const { return m_state->name; }

}  // namespace tarvic::git
