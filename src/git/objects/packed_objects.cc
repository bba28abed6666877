// Objects made from pack entries: down a chain of deltas to an object kept or stored whole, then
// back up, each object made on the way kept.
#include "git/objects/packed_objects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <list>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/stop_request.h"
#include "git/objects/inflater.h"
#include "git/objects/mapped_file.h"
#include "git/objects/pack_delta.h"
#include "git/objects/pack_index.h"
#include "git/objects/sha1.h"
#include "platform/memory.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

// A chain of deltas longer than this is taken for a loop.
constexpr std::size_t MAX_CHAIN = 10000;

const std::uint8_t* id_bytes(std::string_view id) {
    return reinterpret_cast<const std::uint8_t*>(id.data());
}

// Kept objects take no more than this; past it, those used longest ago are let go. An object
// larger than this is never kept, and is checked a piece at a time where that is asked for.
constexpr std::size_t MAX_KEPT_BYTES = std::size_t{16} << 20;
// A large entry's stored bytes are let go of this many at a time once read.
constexpr std::uint64_t LET_GO_BYTES = std::uint64_t{8} << 20;
// A stop asked for is looked at once this many bytes were made or hashed since it was last.
constexpr std::size_t STOP_STEP = std::size_t{4} << 20;
// The room an object's bytes are first given; a larger object's room grows as its stream makes
// them, so that a header claiming more than its stream holds costs no more than what it makes.
constexpr std::size_t FIRST_ROOM = std::size_t{1} << 20;
constexpr std::array<std::string_view, 5> TYPE_NAMES = {"", "commit", "tree", "blob", "tag"};
constexpr std::string_view MISSING_BASES = "missing delta bases";

// The stream of the data at `at` of `pack`, up to the pack's checksum, started; false where it
// cannot be.
bool start_data(Inflater& inflater, std::string_view pack, std::uint64_t at) {
    return at < pack.size() - OBJECT_ID_SIZE &&
           inflater.start(pack.substr(at, pack.size() - OBJECT_ID_SIZE - at));
}

// Where the stream started at `at` of `pack` ends, once it has.
std::uint64_t data_end(const Inflater& inflater, std::string_view pack) {
    return pack.size() - OBJECT_ID_SIZE - inflater.input_left();
}

// Whether a stop was asked for through `stop` (none: never).
bool asked(const StopRequest* stop) { return stop != nullptr && stop->requested(); }

// A stop looked at once every STOP_STEP bytes made or hashed: often enough that a large object
// ends within moments, seldom enough to cost nothing.
class StopCheck {
  public:
    explicit StopCheck(const StopRequest* stop) : m_stop(stop) {}

    // False once a stop was asked for (looked at where `bytes` more pass a step).
    bool go_on(std::size_t bytes) {
        m_count += bytes;
        if (m_count < STOP_STEP) return true;
        m_count = 0;
        return !asked(m_stop);
    }

  private:
    const StopRequest* m_stop;
    std::size_t m_count = 0;
};

// The data at `at` of the pack `file` (up to its checksum) inflated, where it makes exactly `size`
// bytes, `max` at most; `end` is told where its stream ends. The stored bytes of an entry too
// large to keep are let go of as the stream passes them: the object made is memory enough. None
// where `stop` is set on the way.
std::optional<std::string> inflated(Inflater& inflater, const MappedFile& file, std::uint64_t at,
                                    std::uint64_t size, std::size_t max, std::uint64_t& end,
                                    const StopRequest* stop) {
    const std::string_view pack = file.view();
    if (size > max || !start_data(inflater, pack, at)) return std::nullopt;
    // A byte of room more, so that a stream making more than claimed is told apart.
    std::string out(std::min<std::uint64_t>(size + 1, FIRST_ROOM), '\0');
    std::size_t made = 0;
    std::uint64_t kept_from = at;
    while (!inflater.ended()) {
        if (made == out.size()) {
            if (out.size() > size) return std::nullopt;
            out.resize(std::min<std::uint64_t>(size + 1, 2 * out.size()));
        }
        if (asked(stop)) return std::nullopt;
        const std::size_t room = std::min(out.size() - made, STOP_STEP);
        const std::size_t filled = inflater.fill(out.data() + made, room);
        made += filled;
        // Anything else, a stream running out of input among them, is no object.
        if (inflater.failure() != Z_OK || (!inflater.ended() && filled < room)) {
            return std::nullopt;
        }
        if (const std::uint64_t read = data_end(inflater, pack);
            size > MAX_KEPT_BYTES && read - kept_from >= LET_GO_BYTES) {
            file.let_go(kept_from, read);
            kept_from = read;
        }
    }
    if (made != size) return std::nullopt;
    out.resize(size);
    end = data_end(inflater, pack);
    return out;
}

// What the instructions from `at` of a delta make of `base`, as a string of its own, where they
// make exactly the `size` bytes it claims (pack_delta::claimed_size): appended to piece by piece,
// as a string made that size first would be filled with zeros only to be written over. None
// where `stop` is set on the way.
std::optional<std::string> made_of(std::string_view base, std::string_view delta, std::size_t at,
                                   std::size_t size, const StopRequest* stop) {
    std::string out;
    out.reserve(size);
    StopCheck going(stop);
    const bool whole =
        pack_delta::each_piece(base, delta, at, [&](const char* from, std::size_t length) {
            if (length > size - out.size()) return false;
            out.append(from, length);
            return going.go_on(length);
        });
    if (!whole || out.size() != size) return std::nullopt;
    return out;
}

// The size a delta claims to make, from its header (after its base's size); none where the
// header is cut short.
std::optional<std::uint64_t> claim_of(std::string_view delta) {
    std::size_t at = 0;
    // The base's size comes first.
    if (!pack_delta::delta_size(delta, at)) return std::nullopt;
    return pack_delta::delta_size(delta, at);
}

std::string claim_too_large(std::uint64_t claim) {
    return "the delta claims " + std::to_string(claim) + " bytes, more than this machine's memory";
}

// Whether `bytes`, an object of the type numbered `type`, is the object `id`.
bool is_object(const ObjectId& id, int type, std::string_view bytes) {
    return object_id(TYPE_NAMES[static_cast<std::size_t>(type)], bytes) == id;
}

}  // namespace

// The objects made on the way down chains of deltas, by where their entries lie; past the bound,
// those used longest ago are let go first, so that a walk that makes the versions of many files
// in turn keeps the one each next version is made from.
class PackedObjects::DeltaBaseCache {
  public:
    // An object kept, and where its entry's stream ends.
    struct Kept {
        Object object;
        std::uint64_t end = 0;
    };

    // The object kept for `at`, now the one used last.
    const Kept* find(const Location& at) {
        const auto found = m_places.find(at);
        if (found == m_places.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, found->second);
        return &found->second->second;
    }

    void keep(const Location& at, const Object& object, std::uint64_t end) {
        const std::size_t size = object.bytes->size();
        if (size > MAX_KEPT_BYTES || m_places.contains(at)) return;
        while (m_bytes + size > MAX_KEPT_BYTES) {
            m_bytes -= m_order.back().second.object.bytes->size();
            m_places.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(at, Kept{object, end});
        m_places.emplace(at, m_order.begin());
        m_bytes += size;
    }

    void clear() {
        m_places = {};
        m_order.clear();
        m_bytes = 0;
    }

  private:
    struct Hash {
        std::size_t operator()(const Location& at) const {
            const std::size_t offset = std::hash<std::uint64_t>{}(at.offset);
            return offset ^ (std::hash<std::size_t>{}(at.pack) + 0x9e3779b97f4a7c15u +
                             (offset << 6) + (offset >> 2));
        }
    };

    // The objects kept, the one used last first.
    std::list<std::pair<Location, Kept>> m_order;
    std::unordered_map<Location, std::list<std::pair<Location, Kept>>::iterator, Hash> m_places;
    std::size_t m_bytes = 0;
};

// The zlib streams entries are read through, set up once for the reader's life, and the room a
// large object is inflated into a piece at a time.
struct PackedObjects::Streams {
    static constexpr std::size_t PIECE = std::size_t{256} << 10;
    Inflater inflater;
    EntryChecker checker;
    std::unique_ptr<char[]> piece;
};

struct PackedObjects::Pack {
    stdfs::path file;
    MappedFile index_file;
    MappedFile pack;
    PackIndex index;

    std::string_view bytes() const { return pack.view(); }

    // Where a delta's base is in this pack; none where the pack does not hold it.
    std::optional<std::uint64_t> base_of(const EntryBase& entry) const {
        if (entry.base_offset) return entry.base_offset;
        if (entry.base_id) return index.find(id_bytes(*entry.base_id));
        return std::nullopt;
    }
};

PackedObjects::PackedObjects(std::filesystem::path objects, std::size_t max_object_bytes,
                             PackChecksum checksum)
    : m_objects(std::move(objects)),
      m_max_object_bytes(max_object_bytes),
      m_memory(platform::physical_memory()),
      m_claim_bound(static_cast<std::size_t>(std::min<std::uint64_t>(max_object_bytes, m_memory))),
      m_checksum(checksum),
      m_delta_bases(std::make_unique<DeltaBaseCache>()),
      m_streams(std::make_unique<Streams>()) {}
PackedObjects::~PackedObjects() = default;

void PackedObjects::open() {
    if (m_opened) return;
    m_opened = true;
    refresh();
}

void PackedObjects::let_go() {
    m_delta_bases->clear();
    for (const auto& pack : m_packs) pack->pack.let_go(0, pack->pack.size());
}

void PackedObjects::refresh() {
    m_opened = true;
    std::error_code error;
    for (stdfs::directory_iterator file(m_objects / "pack", error), end; !error && file != end;
         file.increment(error)) {
        if (file->path().extension() != ".idx" ||
            std::any_of(m_packs.begin(), m_packs.end(),
                        [&](const auto& listed) { return listed->file == file->path(); })) {
            continue;
        }
        auto index_file = MappedFile::open(file->path());
        auto pack = MappedFile::open(stdfs::path(file->path()).replace_extension(".pack"));
        if (!index_file || !pack) continue;
        // The index's bytes stay where they are mapped when the file is moved.
        if (const auto index = PackIndex::read(index_file->view(), pack->view(), m_checksum)) {
            m_packs.push_back(std::make_unique<Pack>(
                Pack{file->path(), std::move(*index_file), std::move(*pack), *index}));
        }
    }
}

std::optional<int> PackedObjects::type_of(const ObjectId& id) {
    open();
    for (const auto& pack : m_packs) {
        auto offset = pack->index.find(id.bytes.data());
        for (std::size_t depth = 0; offset && depth < MAX_CHAIN; ++depth) {
            const auto entry = entry_header(pack->bytes(), *offset);
            if (!entry) break;
            if (entry->type >= 1 && entry->type <= 4) return entry->type;
            offset = pack->base_of(*entry);
        }
    }
    return std::nullopt;
}

std::optional<PackedObjects::Object> PackedObjects::read(const ObjectId& id) {
    const auto at = locate(id);
    return at ? read_at(*at, id) : std::nullopt;
}

std::optional<PackedObjects::Location> PackedObjects::locate(const ObjectId& id) {
    open();
    for (std::size_t pack = 0; pack < m_packs.size(); ++pack) {
        if (const auto offset = m_packs[pack]->index.find(id.bytes.data())) {
            return Location{pack, *offset};
        }
    }
    return std::nullopt;
}

std::optional<PackedObjects::Object> PackedObjects::read_at(const Location& at, const ObjectId& id,
                                                            std::uint64_t* end) {
    auto made = make(at.pack, at.offset, end);
    if (!made || !is_object(id, made->type, *made->bytes)) return std::nullopt;
    return made;
}

std::optional<PackedObjects::Entry> PackedObjects::header_at(const Location& at) {
    open();
    const Pack& in = *m_packs[at.pack];
    const auto header = entry_header(in.bytes(), at.offset);
    if (!header) return std::nullopt;
    Entry entry{*header, std::nullopt};
    if (const auto base = in.base_of(*header)) entry.base = Location{at.pack, *base};
    return entry;
}

std::string_view PackedObjects::stored_at(const Location& at, std::uint64_t end) {
    return m_packs[at.pack]->bytes().substr(at.offset, end - at.offset);
}

void PackedObjects::let_go_of(std::size_t pack, std::uint64_t from, std::uint64_t to) {
    m_packs[pack]->pack.let_go(from, to);
}

bool PackedObjects::stream_at(const Location& at, const ObjectId& id, Sink& sink,
                              std::uint64_t& end) {
    open();
    const Pack& in = *m_packs[at.pack];
    const auto header = entry_header(in.bytes(), at.offset);
    if (!header) return false;
    if (header->type < 1 || header->type > 4) return stream_delta(at, *header, id, sink, end);
    if (header->size > MAX_KEPT_BYTES) return stream_whole(in, *header, id, sink, end);
    const auto made = read_at(at, id, &end);
    return made && sink.start(made->type, made->bytes->size()) && sink.piece(*made->bytes);
}

bool PackedObjects::stream_whole(const Pack& in, const EntryHeader& header, const ObjectId& id,
                                 Sink& sink, std::uint64_t& end) {
    Inflater& inflater = m_streams->inflater;
    if (!start_data(inflater, in.bytes(), header.data) || !sink.start(header.type, header.size)) {
        return false;
    }
    if (!m_streams->piece) m_streams->piece = std::make_unique<char[]>(Streams::PIECE);
    char* const room = m_streams->piece.get();
    ObjectHash hash(TYPE_NAMES[static_cast<std::size_t>(header.type)], header.size);
    StopCheck going(m_stop);
    std::uint64_t made = 0;
    // The stored bytes read so far are let go of as the stream passes them.
    std::uint64_t kept_from = header.data;
    while (!inflater.ended()) {
        const std::size_t piece = inflater.fill(room, Streams::PIECE);
        // A stream running out of input, or making more than claimed, is no object.
        if (inflater.failure() != Z_OK || (!inflater.ended() && piece < Streams::PIECE) ||
            piece > header.size - made) {
            return false;
        }
        made += piece;
        m_made += piece;
        hash.update({room, piece});
        if (!sink.piece({room, piece}) || !going.go_on(piece)) return false;
        if (const std::uint64_t read = data_end(inflater, in.bytes());
            read - kept_from >= LET_GO_BYTES) {
            in.pack.let_go(kept_from, read);
            kept_from = read;
        }
    }
    if (made != header.size || hash.finish() != id) return false;
    end = data_end(inflater, in.bytes());
    return true;
}

bool PackedObjects::stream_delta(const Location& at, const EntryHeader& header, const ObjectId& id,
                                 Sink& sink, std::uint64_t& end) {
    const Pack& in = *m_packs[at.pack];
    if (const DeltaBaseCache::Kept* kept = m_delta_bases->find(at)) {
        end = kept->end;
        const Object& made = kept->object;
        return is_object(id, made.type, *made.bytes) && sink.start(made.type, made.bytes->size()) &&
               sink.piece(*made.bytes);
    }
    // The delta's claim is read before its base is made.
    const auto data = delta_data(in, header, end);
    const auto base_offset = data ? in.base_of(header) : std::nullopt;
    const auto base = base_offset ? make(at.pack, *base_offset) : std::nullopt;
    if (!base) return false;
    if (*claim_of(*data) <= MAX_KEPT_BYTES) {
        const auto made = made_from(*base, *data);
        if (!made) return false;
        m_delta_bases->keep(at, *made, end);
        return is_object(id, made->type, *made->bytes) &&
               sink.start(made->type, made->bytes->size()) && sink.piece(*made->bytes);
    }
    // Too large to keep: hashed and given as the instructions copy it, never made whole.
    return streamed(*base, *data, id, sink);
}

std::optional<std::string> PackedObjects::delta_data(const Pack& in, const EntryHeader& header,
                                                     std::uint64_t& end) {
    if (header.type >= 1 && header.type <= 4) return std::nullopt;
    auto data = inflated(m_streams->inflater, in.pack, header.data, header.size, m_max_object_bytes,
                         end, m_stop);
    const auto claim = data ? claim_of(*data) : std::nullopt;
    if (!claim || *claim > m_claim_bound) return std::nullopt;
    return data;
}

std::optional<PackedObjects::Object> PackedObjects::made_from(const Object& base,
                                                              std::string_view delta) {
    std::size_t at = 0;
    const auto size = pack_delta::claimed_size(*base.bytes, delta, m_claim_bound, at);
    auto bytes = size ? made_of(*base.bytes, delta, at, *size, m_stop) : std::nullopt;
    if (!bytes) return std::nullopt;
    m_made += *size;
    return Object{base.type, std::make_shared<const std::string>(std::move(*bytes))};
}

bool PackedObjects::streamed(const Object& base, std::string_view delta, const ObjectId& id,
                             Sink& sink) {
    std::size_t at = 0;
    // Past CLAIMED_ROOM the instructions are read through first: the sink is given nothing of an
    // object they do not make in full.
    const auto size = pack_delta::claimed_size(*base.bytes, delta, m_claim_bound, at);
    if (!size || !sink.start(base.type, *size)) return false;
    ObjectHash hash(TYPE_NAMES[static_cast<std::size_t>(base.type)], *size);
    StopCheck going(m_stop);
    const bool given =
        pack_delta::each_piece(*base.bytes, delta, at, [&](const char* from, std::size_t length) {
            hash.update({from, length});
            m_made += length;
            return sink.piece({from, length}) && going.go_on(length);
        });
    return given && hash.finish() == id;
}

std::optional<PackedObjects::Object> PackedObjects::read_on(const Location& at, const ObjectId& id,
                                                            const Object& base,
                                                            std::uint64_t& end) {
    open();
    const Pack& in = *m_packs[at.pack];
    const auto header = entry_header(in.bytes(), at.offset);
    const auto data = header ? delta_data(in, *header, end) : std::nullopt;
    auto made = data ? made_from(base, *data) : std::nullopt;
    if (!made || !is_object(id, made->type, *made->bytes)) return std::nullopt;
    return made;
}

bool PackedObjects::stream_on(const Location& at, const ObjectId& id, const Object& base,
                              Sink& sink, std::uint64_t& end) {
    open();
    const Pack& in = *m_packs[at.pack];
    const auto header = entry_header(in.bytes(), at.offset);
    const auto data = header ? delta_data(in, *header, end) : std::nullopt;
    return data && streamed(base, *data, id, sink);
}

void PackedObjects::stop_on(const StopRequest* stop) { m_stop = stop; }

std::uint64_t PackedObjects::made_bytes() const { return m_made; }

// The object at `offset` of the pack: its chain of deltas followed down to an object kept or
// stored whole, then made back up, each object made on the way kept; `end` (where given) told
// where the entry's stream ends.
std::optional<PackedObjects::Object> PackedObjects::make(std::size_t pack, std::uint64_t offset,
                                                         std::uint64_t* end) {
    const Pack& in = *m_packs[pack];
    std::vector<std::pair<std::uint64_t, EntryHeader>> deltas;
    std::optional<Object> made;
    std::uint64_t made_end = 0;
    for (std::optional<std::uint64_t> at = offset; !made; at = in.base_of(deltas.back().second)) {
        if (!at || deltas.size() >= MAX_CHAIN) return std::nullopt;
        if (const DeltaBaseCache::Kept* kept = m_delta_bases->find({pack, *at})) {
            made = kept->object;
            made_end = kept->end;
            break;
        }
        const auto entry = entry_header(in.bytes(), *at);
        if (!entry) return std::nullopt;
        if (entry->type >= 1 && entry->type <= 4) {
            auto bytes = inflated(m_streams->inflater, in.pack, entry->data, entry->size,
                                  m_max_object_bytes, made_end, m_stop);
            if (!bytes) return std::nullopt;
            m_made += bytes->size();
            made = Object{entry->type, std::make_shared<const std::string>(std::move(*bytes))};
            m_delta_bases->keep({pack, *at}, *made, made_end);
            break;
        }
        deltas.emplace_back(*at, *entry);
    }
    for (auto delta = deltas.rbegin(); delta != deltas.rend(); ++delta) {
        const auto data = delta_data(in, delta->second, made_end);
        if (!data || !(made = made_from(*made, *data))) return std::nullopt;
        m_delta_bases->keep({pack, delta->first}, *made, made_end);
    }
    if (end != nullptr) *end = made_end;
    return made;
}

std::optional<std::uint64_t> PackedObjects::claim_at(const Pack& in, const EntryHeader& header) {
    // Two sizes of ten bytes each at most.
    constexpr std::size_t HEADER_ROOM = 20;
    char room[HEADER_ROOM];
    Inflater& inflater = m_streams->inflater;
    if (!start_data(inflater, in.bytes(), header.data)) return std::nullopt;
    const std::size_t wanted = std::min<std::uint64_t>(header.size, HEADER_ROOM);
    return claim_of({room, inflater.fill(room, wanted)});
}

std::string PackedObjects::damage_of(const ObjectId& id) {
    open();
    for (const auto& pack : m_packs) {
        auto offset = pack->index.find(id.bytes.data());
        if (!offset) continue;
        // The entries met down the chain: a delta coming back to one never ends.
        std::unordered_set<std::uint64_t> met;
        for (;;) {
            if (!met.insert(*offset).second || met.size() > MAX_CHAIN) {
                return std::string(MISSING_BASES);
            }
            EntryCheck entry = m_streams->checker.check(pack->bytes(), *offset);
            if (entry.damage) return std::move(*entry.damage);
            if (entry.type >= 1 && entry.type <= 4) break;
            if (const auto claim = claim_at(*pack, entry); claim && *claim > m_memory) {
                return claim_too_large(*claim);
            }
            offset = pack->base_of(entry);
            if (!offset) return std::string(MISSING_BASES);
        }
    }
    // Read whole: what it makes may still be another object.
    if (const auto at = locate(id)) {
        const auto made = make(at->pack, at->offset);
        if (made && !is_object(id, made->type, *made->bytes)) {
            return "its content does not match its id";
        }
    }
    return "it cannot be read from its pack";
}

namespace {

constexpr int COMMIT = 1;
constexpr int TREE = 2;
constexpr int BLOB = 3;

// The id of 40 hexadecimal digits that `text` starts with, ended by a line feed, moved past.
std::optional<ObjectId> hex_line(std::string_view& text) {
    constexpr std::size_t HEX = 2 * OBJECT_ID_SIZE;
    if (text.size() <= HEX || text[HEX] != '\n') return std::nullopt;
    auto id = ObjectId::from_hex(text.substr(0, HEX));
    text.remove_prefix(HEX + 1);
    return id;
}

bool commit_links(std::string_view text, std::vector<Link>& links) {
    if (!text.starts_with("tree ")) return false;
    text.remove_prefix(5);
    const auto tree = hex_line(text);
    if (!tree) return false;
    links.push_back({*tree, TREE});
    while (text.starts_with("parent ")) {
        text.remove_prefix(7);
        const auto parent = hex_line(text);
        if (!parent) return false;
        links.push_back({*parent, COMMIT});
    }
    return true;
}

// Entries "<mode in octal> <name>\0<id of 20 bytes>"; the mode's file type tells what is named.
bool tree_links(std::string_view text, std::vector<Link>& links) {
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::size_t end = text.find('\0', space);
        if (space == 0 || space > 6 || end == std::string_view::npos ||
            text.size() - end - 1 < OBJECT_ID_SIZE || end == space + 1) {
            return false;
        }
        unsigned mode = 0;
        for (const char digit : text.substr(0, space)) {
            if (digit < '0' || digit > '7') return false;
            mode = mode * 8 + static_cast<unsigned>(digit - '0');
        }
        Link link;
        std::memcpy(link.id.bytes.data(), text.data() + end + 1, OBJECT_ID_SIZE);
        const unsigned kind = mode & 0170000u;
        link.type = kind == 0040000u ? TREE : BLOB;
        if (kind != 0160000u) links.push_back(link);
        text.remove_prefix(end + 1 + OBJECT_ID_SIZE);
    }
    return true;
}

}  // namespace

bool links_of(int type, std::string_view bytes, std::vector<Link>& links) {
    links.clear();
    if (type == COMMIT) return commit_links(bytes, links);
    if (type == TREE) return tree_links(bytes, links);
    return false;
}

std::string packed_object_damage(const std::filesystem::path& objects, const ObjectId& id) {
    return PackedObjects(objects).damage_of(id);
}

}  // namespace tarvic::git
