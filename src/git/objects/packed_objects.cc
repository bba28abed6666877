// The pack index (version 2) is "\377tOc", its version, a fanout of 256 counts, the sorted ids,
// their CRCs, their offsets (the high bit sending a large one to the table after them), and two
// checksums; only what a look-up needs of it is read, each read bounded by the file's size.
#include "git/objects/packed_objects.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "git/objects/mapped_file.h"
#include "git/objects/pack_delta.h"
#include "git/objects/sha1.h"
#include "git/objects/sorted_ids.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t FANOUT_AT = 8;
constexpr std::size_t IDS_AT = FANOUT_AT + 256 * 4;
// A chain of deltas longer than this is taken for a loop.
constexpr std::size_t MAX_CHAIN = 10000;

class PackIndex {
  public:
    // None where the file is no index of version 2 as long as its count of objects needs.
    static std::optional<PackIndex> open(const stdfs::path& path) {
        auto file = MappedFile::open(path);
        if (!file || file->size() < IDS_AT + 2 * OBJECT_ID_SIZE ||
            std::memcmp(file->data(), "\377tOc\0\0\0\2", FANOUT_AT) != 0) {
            return std::nullopt;
        }
        const std::uint32_t count = big_endian32(file->data() + IDS_AT - 4);
        if ((file->size() - IDS_AT - 2 * OBJECT_ID_SIZE) / (OBJECT_ID_SIZE + 8) < count) {
            return std::nullopt;
        }
        return PackIndex(std::move(*file), count);
    }

    // The offset of the object whose id is the 20 bytes at `id`; none where it is not listed.
    std::optional<std::uint64_t> find(const std::uint8_t* id) const {
        const std::uint8_t* data = m_file.data();
        const auto position = sorted_ids::find(data + FANOUT_AT, data + IDS_AT, m_count, id);
        return position ? offset_of(*position) : std::nullopt;
    }

  private:
    PackIndex(MappedFile file, std::uint32_t count) : m_file(std::move(file)), m_count(count) {}

    std::optional<std::uint64_t> offset_of(std::uint32_t position) const {
        const std::size_t offsets = IDS_AT + std::size_t{m_count} * (OBJECT_ID_SIZE + 4);
        const std::uint32_t small = big_endian32(m_file.data() + offsets + 4 * position);
        if ((small & 0x80000000u) == 0) return small;
        const std::size_t large = offsets + std::size_t{m_count} * 4 + 8 * (small & 0x7fffffffu);
        if (large + 8 > m_file.size() - 2 * OBJECT_ID_SIZE) return std::nullopt;
        return big_endian64(m_file.data() + large);
    }

    MappedFile m_file;
    std::uint32_t m_count;
};

const std::uint8_t* id_bytes(std::string_view id) {
    return reinterpret_cast<const std::uint8_t*>(id.data());
}

// Kept objects take no more than this; past it they are all let go.
constexpr std::size_t MAX_KEPT_BYTES = std::size_t{16} << 20;
// The room an object's bytes are first given; a larger object's room grows as its stream makes
// them, so that a header claiming more than its stream holds costs no more than what it makes.
constexpr std::size_t FIRST_ROOM = std::size_t{1} << 20;
constexpr std::array<std::string_view, 5> TYPE_NAMES = {"", "commit", "tree", "blob", "tag"};
constexpr std::string_view MISSING_BASES = "missing delta bases";

// One zlib stream, reset for each entry: setting one up costs as much as inflating a small
// object.
class Inflater {
  public:
    Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~Inflater() {
        if (m_ready) inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The data at `at` of `pack` (up to its checksum) inflated, where it makes exactly `size`
    // bytes, `max` at most.
    std::optional<std::string> inflated(std::string_view pack, std::uint64_t at, std::uint64_t size,
                                        std::size_t max) {
        if (!m_ready || size > max || at >= pack.size() - OBJECT_ID_SIZE ||
            inflateReset(&m_stream) != Z_OK) {
            return std::nullopt;
        }
        std::string_view input = pack.substr(at, pack.size() - OBJECT_ID_SIZE - at);
        // A byte of room more, so that a stream making more than claimed is told apart.
        std::string out(std::min<std::uint64_t>(size + 1, FIRST_ROOM), '\0');
        std::size_t made = 0;
        m_stream.avail_in = 0;
        for (int code = Z_OK; code != Z_STREAM_END;) {
            if (m_stream.avail_in == 0 && !input.empty()) {
                const std::size_t piece = std::min<std::size_t>(input.size(), UINT32_MAX);
                m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
                m_stream.avail_in = static_cast<uInt>(piece);
                input.remove_prefix(piece);
            }
            if (made == out.size()) {
                if (out.size() > size) return std::nullopt;
                out.resize(std::min<std::uint64_t>(size + 1, 2 * out.size()));
            }
            const std::size_t room = std::min<std::size_t>(out.size() - made, UINT32_MAX);
            m_stream.next_out = reinterpret_cast<Bytef*>(out.data() + made);
            m_stream.avail_out = static_cast<uInt>(room);
            code = inflate(&m_stream, Z_NO_FLUSH);
            made += room - m_stream.avail_out;
            // Anything else, a stream running out of input among them, is no object.
            if (code != Z_OK && code != Z_STREAM_END) return std::nullopt;
        }
        if (made != size) return std::nullopt;
        out.resize(size);
        return out;
    }

  private:
    z_stream m_stream{};
    bool m_ready = false;
};

// What the delta makes of `base`, as a string of its own.
std::optional<std::string> apply_delta(std::string_view base, std::string_view delta,
                                       std::size_t max) {
    std::string out;
    const auto made = pack_delta::applied(base, delta, max, [&](std::size_t size) {
        out.resize(size);
        return out.data();
    });
    if (!made) return std::nullopt;
    return out;
}

// Whether `bytes`, an object of the type numbered `type`, is the object `id`.
bool is_object(const ObjectId& id, int type, std::string_view bytes) {
    return object_id(TYPE_NAMES[static_cast<std::size_t>(type)], bytes) == id;
}

}  // namespace

// The objects made from the packs, by pack and offset, let go all at once past the bound.
class PackedObjects::Kept {
  public:
    const Object* find(std::size_t pack, std::uint64_t offset) const {
        const auto found = m_objects.find(key(pack, offset));
        return found == m_objects.end() ? nullptr : &found->second;
    }

    void keep(std::size_t pack, std::uint64_t offset, const Object& object) {
        if (object.bytes->size() > MAX_KEPT_BYTES) return;
        if (m_bytes + object.bytes->size() > MAX_KEPT_BYTES) clear();
        if (m_objects.try_emplace(key(pack, offset), object).second) {
            m_bytes += object.bytes->size();
        }
    }

    void clear() {
        m_objects = {};
        m_bytes = 0;
    }

    Inflater& inflater() { return m_inflater; }
    EntryChecker& checker() { return m_checker; }

  private:
    // Offsets stay below 2^48 in any pack a file system holds.
    static std::uint64_t key(std::size_t pack, std::uint64_t offset) {
        return (std::uint64_t{pack} << 48) ^ offset;
    }

    std::unordered_map<std::uint64_t, Object> m_objects;
    std::size_t m_bytes = 0;
    Inflater m_inflater;
    EntryChecker m_checker;
};

struct PackedObjects::Pack {
    stdfs::path file;
    PackIndex index;
    MappedFile pack;

    std::string_view bytes() const {
        return {reinterpret_cast<const char*>(pack.data()), pack.size()};
    }

    // Where a delta's base is in this pack; none where the pack does not hold it.
    std::optional<std::uint64_t> base_of(const EntryBase& entry) const {
        if (entry.base_offset) return entry.base_offset;
        if (entry.base_id) return index.find(id_bytes(*entry.base_id));
        return std::nullopt;
    }
};

PackedObjects::PackedObjects(std::filesystem::path objects, std::size_t max_object_bytes)
    : m_objects(std::move(objects)),
      m_max_object_bytes(max_object_bytes),
      m_kept(std::make_unique<Kept>()) {}
PackedObjects::~PackedObjects() = default;

void PackedObjects::open() {
    if (m_opened) return;
    m_opened = true;
    refresh();
}

void PackedObjects::let_go() { m_kept->clear(); }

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
        auto index = PackIndex::open(file->path());
        auto pack = MappedFile::open(stdfs::path(file->path()).replace_extension(".pack"));
        if (index && pack) {
            m_packs.push_back(
                std::make_unique<Pack>(Pack{file->path(), std::move(*index), std::move(*pack)}));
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

std::optional<PackedObjects::Object> PackedObjects::read_at(const Location& at,
                                                            const ObjectId& id) {
    auto made = make(at.pack, at.offset);
    if (!made || !is_object(id, made->type, *made->bytes)) return std::nullopt;
    return made;
}

PackedObjects::Entry PackedObjects::entry_at(const Location& at) {
    const Pack& in = *m_packs[at.pack];
    Entry entry{m_kept->checker().check(in.bytes(), at.offset), {}, std::nullopt};
    if (entry.read.damage) return entry;
    entry.stored = in.bytes().substr(at.offset, entry.read.end - at.offset);
    if (const auto base = in.base_of(entry.read)) entry.base = Location{at.pack, *base};
    return entry;
}

// The object at `offset` of the pack: its chain of deltas followed down to an object kept or
// stored whole, then made back up, each object made on the way kept.
std::optional<PackedObjects::Object> PackedObjects::make(std::size_t pack, std::uint64_t offset) {
    const Pack& in = *m_packs[pack];
    std::vector<std::pair<std::uint64_t, EntryHeader>> deltas;
    std::optional<Object> made;
    for (std::optional<std::uint64_t> at = offset; !made; at = in.base_of(deltas.back().second)) {
        if (!at || deltas.size() >= MAX_CHAIN) return std::nullopt;
        if (const Object* kept = m_kept->find(pack, *at)) {
            made = *kept;
            break;
        }
        const auto entry = entry_header(in.bytes(), *at);
        if (!entry) return std::nullopt;
        if (entry->type >= 1 && entry->type <= 4) {
            auto bytes = m_kept->inflater().inflated(in.bytes(), entry->data, entry->size,
                                                     m_max_object_bytes);
            if (!bytes) return std::nullopt;
            made = Object{entry->type, std::make_shared<const std::string>(std::move(*bytes))};
            m_kept->keep(pack, *at, *made);
            break;
        }
        deltas.emplace_back(*at, *entry);
    }
    for (auto delta = deltas.rbegin(); delta != deltas.rend(); ++delta) {
        const EntryHeader& entry = delta->second;
        const auto data =
            m_kept->inflater().inflated(in.bytes(), entry.data, entry.size, m_max_object_bytes);
        auto bytes = data ? apply_delta(*made->bytes, *data, m_max_object_bytes) : std::nullopt;
        if (!bytes) return std::nullopt;
        made = Object{made->type, std::make_shared<const std::string>(std::move(*bytes))};
        m_kept->keep(pack, delta->first, *made);
    }
    return made;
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
            EntryCheck entry = m_kept->checker().check(pack->bytes(), *offset);
            if (entry.damage) return std::move(*entry.damage);
            if (entry.type >= 1 && entry.type <= 4) break;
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
