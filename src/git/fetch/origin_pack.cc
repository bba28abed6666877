// The objects taken are found first, by a walk from the wanted tips that reads what it follows
// (the commits, then the trees a level at a time in the order origin's packs hold them); the pack
// is written after, an object origin's packs store as a delta on another object taken sent as
// that delta, after its base (named by its place, as git names it), and each object not yet read
// on the walk checked then: one that deltas are made from made whole once, from its base, and
// held while they are made (within a bound); any other hashed as its entry inflates or as its
// delta copies it from its base, never made whole; a loose one read and deflated again a piece at
// a time.
#include "git/fetch/origin_pack.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>

#include "base/stop_request.h"
#include "git/errors.h"
#include "git/fetch/held_objects.h"
#include "git/fetch/named_objects.h"
#include "git/fetch/pack_writer.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/loose_object.h"
#include "git/objects/packed_objects.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

using Object = PackedObjects::Object;
using Location = PackedObjects::Location;

constexpr int TAKEN_COMMIT = 1;
constexpr int TAKEN_TREE = 2;
constexpr int TAKEN_BLOB = 3;
// A reader's number for an object no pack lists.
constexpr std::size_t NO_READER = SIZE_MAX;
constexpr std::uint64_t NOT_WRITTEN = UINT64_MAX;

int origin_failed(int klass, const char* message) {
    git_error_set_str(klass, message);
    return GIT_ERROR;
}

// An object taken, and where it is read from.
struct Taken {
    ObjectId id;
    // The reader whose packs list it (NO_READER: read through the origin's object database),
    // and where.
    std::size_t reader = NO_READER;
    Location at;
    // Where its entry's stream ends, once it was read through and checked against its id (0
    // before): what the walk reads of a pack is.
    std::uint64_t end = 0;
};

// Whether `a` lies before `b` in the readers' packs (an object no pack lists after all).
bool lies_before(const Taken& a, const Taken& b) {
    return std::tie(a.reader, a.at.pack, a.at.offset) < std::tie(b.reader, b.at.pack, b.at.offset);
}

}  // namespace

struct OriginPack::State {
    State(git_repository* origin_repository, std::vector<std::shared_ptr<PackedObjects>> packs,
          git_repository* local_repository, const StopRequest& stop_request)
        : origin(origin_repository),
          readers(std::move(packs)),
          local(local_repository),
          held(objects_folder(local_repository)),
          stop(stop_request),
          origin_odb(nullptr, git_odb_free) {}

    git_repository* origin;
    std::vector<std::shared_ptr<PackedObjects>> readers;
    git_repository* local;
    HeldObjects held;
    const StopRequest& stop;
    std::unique_ptr<git_odb, void (*)(git_odb*)> origin_odb;
    std::vector<Taken> taken;
    std::unordered_set<ObjectId, ObjectIdHash> seen;
    // The commits origin's history is cut at (a shallow clone's).
    std::unordered_set<ObjectId, ObjectIdHash> cut_at;
    // What is followed and not yet read: commits and tags (and what a tip is), then the trees
    // they name a level at a time.
    std::vector<Taken> pending;
    std::vector<Taken> next_trees;
    // What the last object read names; its room kept from one to the next.
    std::vector<Link> links;
    std::vector<std::filesystem::path> object_folder_list;

    int damaged(const ObjectId& id, const std::string& reason) const {
        const std::string message = damaged_object_message(id.hex(), reason);
        DamageWatch::note(damage_name(origin), message);
        git_error_set_str(GIT_ERROR_ODB, message.c_str());
        return GIT_ERROR;
    }

    bool in_local(const ObjectId& id) { return held.holds(id); }

    // Takes `id`, named as an object of type `type` (0 where nothing names it), where it is new:
    // a blob only to be sent, anything else to be read too.
    int follow(const ObjectId& id, int type) {
        if (!seen.insert(id).second || in_local(id)) return 0;
        Taken found;
        found.id = id;
        if (const int code = locate(found); code < 0) return code;
        if (type == TAKEN_BLOB) {
            taken.push_back(found);
        } else {
            (type == TAKEN_TREE ? next_trees : pending).push_back(found);
        }
        return 0;
    }

    // Reads every commit and tag pending, then the trees they name a level at a time (every tree
    // the one before names), each level in the order the packs hold it: the versions of a folder
    // lie there one after the other, each a delta on the one before it, so that each is made
    // from the one made just before, which is still kept. Read as they are found, the versions of
    // a hundred folders take turns, and their chains of deltas are made again and again.
    int walk() {
        while (!pending.empty() || !next_trees.empty()) {
            if (pending.empty()) {
                pending.swap(next_trees);
                std::sort(pending.begin(), pending.end(),
                          [](const Taken& a, const Taken& b) { return lies_before(b, a); });
            }
            if (stop.requested()) return origin_failed(GIT_ERROR_NET, "the fetch was cancelled");
            Taken found = pending.back();
            pending.pop_back();
            if (const int code = visit(found); code < 0) return code;
        }
        return 0;
    }

    // The origin's objects folder and those its alternates name, found once.
    const std::vector<std::filesystem::path>& folders() {
        if (object_folder_list.empty()) object_folder_list = object_folders(objects_folder(origin));
        return object_folder_list;
    }

    int open_origin_odb() {
        if (origin_odb) return 0;
        git_odb* raw = nullptr;
        const int code = git_repository_odb(&raw, origin);
        if (code == 0) origin_odb.reset(raw);
        return code;
    }

    // Where the object is read from: the first reader whose packs list it, else the origin's
    // object database, where it must be.
    int locate(Taken& taken) {
        for (std::size_t k = 0; k < readers.size(); ++k) {
            if (const auto at = readers[k]->locate(taken.id)) {
                taken.reader = k;
                taken.at = *at;
                return 0;
            }
        }
        if (const int code = open_origin_odb(); code < 0) return code;
        git_oid oid;
        taken.id.to(oid);
        return git_odb_exists(origin_odb.get(), &oid) == 1 ? 0 : damaged(taken.id, "missing");
    }

    // Why the object `id`, which `reader`'s packs list, could not be read: the fetch's stop where
    // one was asked for (a read ends early then), else its damage.
    int unreadable(const ObjectId& id, PackedObjects& reader) const {
        if (stop.requested()) return origin_failed(GIT_ERROR_NET, "the fetch was cancelled");
        return damaged(id, reader.damage_of(id));
    }

    // The object read whole and checked against its id (where its entry's stream ends told to
    // `taken`).
    int make(Taken& taken, Object& object) {
        if (taken.reader != NO_READER) {
            PackedObjects& reader = *readers[taken.reader];
            auto made = reader.read_at(taken.at, taken.id, &taken.end);
            if (!made) return unreadable(taken.id, reader);
            object = std::move(*made);
            return 0;
        }
        return read_unpacked(taken.id, object);
    }

    // An object no pack of the readers lists, as the origin's object database reads it (a loose
    // one through the strict loose reader, which names its damage), checked against its id.
    int read_unpacked(const ObjectId& id, Object& object) {
        if (const int code = open_origin_odb(); code < 0) return code;
        git_oid oid;
        id.to(oid);
        git_odb_object* raw = nullptr;
        const int code = git_odb_read(&raw, origin_odb.get(), &oid);
        if (code == GIT_ENOTFOUND) return damaged(id, "missing");
        if (code < 0) return code;
        const std::unique_ptr<git_odb_object, void (*)(git_odb_object*)> read(raw,
                                                                              git_odb_object_free);
        const git_object_t type = git_odb_object_type(read.get());
        const std::string_view bytes(static_cast<const char*>(git_odb_object_data(read.get())),
                                     git_odb_object_size(read.get()));
        if (object_id(git_object_type2string(type), bytes) != id) {
            return damaged(id, "its content does not match its id");
        }
        object = Object{static_cast<int>(type), std::make_shared<const std::string>(bytes)};
        return 0;
    }

    // Reads `found` and follows what it names.
    int visit(Taken& found) {
        Object object;
        if (const int code = make(found, object); code < 0) return code;
        taken.push_back(found);
        return follow_named(found.id, object);
    }

    // What a commit, tree or tag names, to be taken; a commit or tree as git writes it is read
    // from its bytes, anything else is libgit2's to read.
    int follow_named(const ObjectId& id, const Object& object) {
        const bool cut = cut_at.contains(id);
        if (links_of(object.type, *object.bytes, links)) {
            for (const Link& link : links) {
                if (cut && link.type == TAKEN_COMMIT) continue;
                if (const int code = follow(link.id, link.type); code < 0) {
                    return code;
                }
            }
            return 0;
        }
        if (object.type == TAKEN_BLOB) return 0;
        git_oid oid;
        id.to(oid);
        git_object* raw = nullptr;
        if (const int code = git_object_lookup(&raw, origin, &oid, GIT_OBJECT_ANY); code < 0) {
            return code;
        }
        const ObjectPtr parsed(raw);
        int code = 0;
        each_named(parsed.get(), [&](const ObjectId& named, int type) {
            if (code == 0 && (!cut || type != TAKEN_COMMIT)) code = follow(named, type);
        });
        return code;
    }
};

OriginPack::OriginPack(git_repository* origin, std::vector<std::shared_ptr<PackedObjects>> readers,
                       git_repository* local, const StopRequest& stop)
    : m_state(std::make_unique<State>(origin, std::move(readers), local, stop)) {
    for (const auto& reader : m_state->readers) reader->stop_on(&stop);
}

OriginPack::~OriginPack() {
    for (const auto& reader : m_state->readers) reader->stop_on(nullptr);
}

void OriginPack::cut_at(std::unordered_set<ObjectId, ObjectIdHash> commits) {
    m_state->cut_at = std::move(commits);
}

int OriginPack::take(const git_oid& id) {
    State& state = *m_state;
    if (const int code = state.follow(ObjectId::from(id), 0); code < 0) return code;
    return state.walk();
}

namespace {

// An object written whole into the pack as it is made, deflated a piece at a time; made in
// `room`, lent by the writing for as long as this lives (made there on first need).
class Rewritten : public PackedObjects::Sink, public LooseTarget {
  public:
    Rewritten(PackWriter& pack, std::unique_ptr<unsigned char[]>& room)
        : m_pack(pack), m_room(room) {}

    // libgit2's code where writing failed.
    int code() const { return m_code; }

    bool start(int type, std::uint64_t size) override {
        m_code = m_pack.begin_whole(type, size);
        return m_code == 0;
    }
    bool piece(std::string_view bytes) override {
        m_code = m_pack.more(bytes);
        return m_code == 0;
    }

    Result<void, LooseDamage> start(const LooseHeader& header) override {
        return written(start(static_cast<int>(header.type), header.size));
    }
    std::span<unsigned char> room(std::size_t left) override {
        if (!m_room) m_room = std::make_unique<unsigned char[]>(ROOM);
        return {m_room.get(), std::min(left, ROOM)};
    }
    Result<void, LooseDamage> made(std::size_t count) override {
        return written(piece({reinterpret_cast<const char*>(m_room.get()), count}));
    }

  private:
    static constexpr std::size_t ROOM = std::size_t{256} << 10;

    // A failure of the writer ends the read; code() tells it from damage.
    static Result<void, LooseDamage> written(bool ok) {
        if (ok) return Ok{};
        return err(LooseDamage{"the pack could not be written"});
    }

    PackWriter& m_pack;
    int m_code = 0;
    std::unique_ptr<unsigned char[]>& m_room;
};

// An object only checked as it is made: nothing is kept of it.
class Checked : public PackedObjects::Sink {
  public:
    bool start(int, std::uint64_t) override { return true; }
    bool piece(std::string_view) override { return true; }
};

// The pack of what was taken. An object a pack lists as a delta on another object taken is sent
// as that delta, written after its base: each family (an object and the deltas on it, and on
// those) is written from its root down, depth first, the families in the order origin's packs
// hold their roots. Each object not yet read on the walk is checked as it is written, made from
// its base, which is made once and held while deltas on it are still to come: origin's packs
// hold the versions of a file as chains and branches of deltas on large objects, which a reader
// keeping only recent objects would make again from the bottom for every version. The deltas on
// an object are written lightest family first, so that few objects wait for more of theirs; the
// objects held take HELD_BYTES at most beside the one the next delta is made from, and one let
// go is made again from the nearest still held.
class Writing {
  public:
    Writing(OriginPack::State& state, PackWriter& pack)
        : m_state(state), m_pack(pack), m_nodes(state.taken.size()) {
        std::vector<Taken>& taken = state.taken;
        std::sort(taken.begin(), taken.end(), lies_before);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (taken[i].reader == NO_READER) continue;
            const auto entry = reader_of(taken[i]).header_at(taken[i].at);
            if (!entry || is_whole(entry->header) || !entry->base) continue;
            Taken base;
            base.reader = taken[i].reader;
            base.at = *entry->base;
            // Taken in the order of their places.
            const auto found = std::lower_bound(taken.begin(), taken.end(), base, lies_before);
            if (found != taken.end() && !lies_before(base, *found)) {
                const auto at = static_cast<std::size_t>(found - taken.begin());
                m_nodes[i].base = static_cast<std::uint32_t>(at);
                ++m_nodes[at].count;
            }
        }
        std::uint32_t first = 0;
        for (Node& node : m_nodes) {
            node.first = first;
            first += node.count;
            node.count = 0;
        }
        m_deltas.resize(first);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (m_nodes[i].base == NONE) continue;
            Node& base = m_nodes[m_nodes[i].base];
            m_deltas[base.first + base.count++] = static_cast<std::uint32_t>(i);
        }
        m_written.assign(taken.size(), NOT_WRITTEN);
    }

    int write_all() {
        if (const int code = plan(); code < 0) return code;
        // The commits and trees the walk kept are read no more: what is made now is held here
        // for as long as deltas on it are to come.
        for (const auto& reader : m_state.readers) reader->let_go();
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            if (m_nodes[i].base != NONE) continue;
            if (const int code = write_family(i); code < 0) return code;
        }
        // The indexer makes every object again as it finishes: the memory is its, origin's
        // pages among it.
        for (const auto& reader : m_state.readers) reader->let_go();
        return m_pack.finish();
    }

  private:
    static constexpr std::uint32_t NONE = UINT32_MAX;
    static constexpr std::size_t HELD_BYTES = std::size_t{64} << 20;

    // An object taken (by its place in `taken`, as are the others named here), a few bytes each
    // for a fetch of a hundred thousand objects.
    struct Node {
        // The object taken it is a delta on.
        std::uint32_t base = NONE;
        // The objects taken that are deltas on it: m_deltas[first, first + count).
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        // The objects of its family.
        std::uint32_t weight = 1;
        // Whether a delta of its family is made from it: it is made whole and held for them.
        bool made_on = false;
    };

    // A family's object on the way from its root to the one being written: made whole, or not
    // (let go, or never needed), and the next of the deltas on it to write.
    struct Level {
        std::size_t node = 0;
        std::size_t next = 0;
        std::optional<Object> object;
    };

    static bool is_whole(const EntryHeader& header) { return header.type >= 1 && header.type <= 4; }

    PackedObjects& reader_of(const Taken& taken) { return *m_state.readers[taken.reader]; }

    std::span<std::uint32_t> deltas_on(const Node& node) {
        return std::span(m_deltas).subspan(node.first, node.count);
    }

    // The weights and what is made whole, and the deltas on each object in the order they are
    // written. An object whose chain of deltas comes back to itself belongs to no family: its
    // damage ends the pack.
    int plan() {
        std::vector<std::uint32_t>& order = m_order;
        order.reserve(m_nodes.size());
        std::vector<std::uint32_t> pending;
        for (std::size_t root = 0; root < m_nodes.size(); ++root) {
            if (m_nodes[root].base != NONE) continue;
            pending.push_back(static_cast<std::uint32_t>(root));
            while (!pending.empty()) {
                const std::uint32_t at = pending.back();
                pending.pop_back();
                order.push_back(at);
                const auto deltas = deltas_on(m_nodes[at]);
                pending.insert(pending.end(), deltas.begin(), deltas.end());
            }
        }
        if (order.size() < m_nodes.size()) {
            std::vector<bool> in_family(m_nodes.size(), false);
            for (const std::uint32_t at : order) in_family[at] = true;
            const std::size_t lost = static_cast<std::size_t>(
                std::find(in_family.begin(), in_family.end(), false) - in_family.begin());
            const Taken& taken = m_state.taken[lost];
            return m_state.unreadable(taken.id, reader_of(taken));
        }
        for (auto at = order.rbegin(); at != order.rend(); ++at) {
            const Node& node = m_nodes[*at];
            if (node.base == NONE) continue;
            Node& base = m_nodes[node.base];
            base.weight += node.weight;
            base.made_on = base.made_on || node.made_on || m_state.taken[*at].end == 0;
        }
        for (const Node& node : m_nodes) {
            const auto deltas = deltas_on(node);
            std::stable_sort(deltas.begin(), deltas.end(), [&](std::uint32_t a, std::uint32_t b) {
                return m_nodes[a].weight < m_nodes[b].weight;
            });
        }
        return 0;
    }

    // The object `root` and its family.
    int write_family(std::size_t root) {
        if (const int code = write_root(root); code < 0) return code;
        while (!m_path.empty()) {
            Level& level = m_path.back();
            const auto deltas = deltas_on(m_nodes[level.node]);
            if (level.next == deltas.size()) {
                hold(level, std::nullopt);
                m_path.pop_back();
                continue;
            }
            if (const int code = write_delta(deltas[level.next++]); code < 0) return code;
        }
        return 0;
    }

    // An object on no other taken: as its pack stores it where its entry is whole, else whole,
    // deflated again as it is made (a delta on what the local database holds or what is not
    // taken, an object no pack lists), each checked against its id first where the walk did not
    // read it.
    int write_root(std::size_t i) {
        if (m_state.stop.requested()) return cancelled();
        Taken& taken = m_state.taken[i];
        m_written[i] = m_pack.offset();
        if (taken.reader == NO_READER) return write_unpacked(taken);
        PackedObjects& reader = reader_of(taken);
        const Node& node = m_nodes[i];
        const auto entry = reader.header_at(taken.at);
        if (!entry) return m_state.unreadable(taken.id, reader);
        std::optional<Object> object;
        if (node.made_on) {
            object = reader.read_at(taken.at, taken.id, &taken.end);
            if (!object) return failed(0, taken);
        }
        int code = 0;
        if (is_whole(entry->header)) {
            Checked checked;
            if (taken.end == 0 && !reader.stream_at(taken.at, taken.id, checked, taken.end)) {
                return failed(0, taken);
            }
            code = copy_stored(reader, taken.at, reader.stored_at(taken.at, taken.end));
        } else if (object) {
            code = m_pack.whole(object->type, *object->bytes);
        } else {
            Rewritten rewritten(m_pack, m_room);
            if (!reader.stream_at(taken.at, taken.id, rewritten, taken.end)) {
                return failed(rewritten.code(), taken);
            }
            code = m_pack.end_whole();
        }
        if (code < 0) return code;
        if (node.count != 0) push(i, std::move(object));
        return 0;
    }

    // A delta on the object of the last level, as its pack stores it, checked first where the
    // walk did not read it: made whole where deltas are made from it, else hashed as it is
    // copied from its base.
    int write_delta(std::size_t i) {
        if (m_state.stop.requested()) return cancelled();
        Taken& taken = m_state.taken[i];
        PackedObjects& reader = reader_of(taken);
        const Node& node = m_nodes[i];
        std::optional<Object> object;
        if (node.made_on || taken.end == 0) {
            const Object* base = nullptr;
            if (const int code = base_object(base); code < 0) return code;
            Checked checked;
            if (node.made_on) {
                object = reader.read_on(taken.at, taken.id, *base, taken.end);
            }
            if (node.made_on ? !object
                             : !reader.stream_on(taken.at, taken.id, *base, checked, taken.end)) {
                return failed(0, taken);
            }
        }
        Level& on = m_path.back();
        // The last delta on its base: the base is needed no more.
        if (on.next == m_nodes[on.node].count) hold(on, std::nullopt);
        const auto entry = reader.header_at(taken.at);
        if (!entry) return m_state.unreadable(taken.id, reader);
        m_written[i] = m_pack.offset();
        const std::string_view stored = reader.stored_at(taken.at, taken.end);
        const std::string_view stream = stored.substr(entry->header.data - taken.at.offset);
        if (const int code = m_pack.delta_at(m_written[node.base], entry->header.size, stream);
            code < 0) {
            return code;
        }
        if (node.count != 0) push(i, std::move(object));
        return 0;
    }

    // The object of the last level, made again where it was let go: from the nearest level
    // below it that still holds its object, or from its pack.
    int base_object(const Object*& base) {
        std::size_t from = m_path.size() - 1;
        while (from > 0 && !m_path[from].object) --from;
        if (!m_path[from].object) {
            Taken& root = m_state.taken[m_path[0].node];
            auto made = reader_of(root).read_at(root.at, root.id);
            if (!made) return failed(0, root);
            hold(m_path[0], std::move(made));
        }
        for (std::size_t k = from + 1; k < m_path.size(); ++k) {
            Taken& taken = m_state.taken[m_path[k].node];
            std::uint64_t end = 0;
            auto made = reader_of(taken).read_on(taken.at, taken.id, *m_path[k - 1].object, end);
            if (!made) return failed(0, taken);
            hold(m_path[k], std::move(made));
            // Made only on the way up.
            if (k - 1 > from) hold(m_path[k - 1], std::nullopt);
        }
        let_go_past_bound();
        base = &*m_path.back().object;
        return 0;
    }

    // A level for the deltas on `node`, holding its object where it was made for them.
    void push(std::size_t node, std::optional<Object> object) {
        m_path.push_back(Level{node, 0, std::nullopt});
        hold(m_path.back(), std::move(object));
        let_go_past_bound();
    }

    // The level's object held, or let go.
    void hold(Level& level, std::optional<Object> object) {
        if (level.object) m_held -= level.object->bytes->size();
        level.object = std::move(object);
        if (level.object) m_held += level.object->bytes->size();
    }

    // The objects held nearest the root let go until those held take HELD_BYTES at most beside
    // the last level's.
    void let_go_past_bound() {
        const std::size_t last = m_path.back().object ? m_path.back().object->bytes->size() : 0;
        for (std::size_t k = 0; k + 1 < m_path.size() && m_held - last > HELD_BYTES; ++k) {
            hold(m_path[k], std::nullopt);
        }
    }

    // An entry copied as it is stored, a large one a piece at a time, the memory of each piece
    // let go once copied.
    int copy_stored(PackedObjects& reader, const Location& at, std::string_view stored) {
        if (stored.size() <= COPY_PIECE) return m_pack.stored(stored);
        for (std::uint64_t copied = 0; copied < stored.size(); copied += COPY_PIECE) {
            const std::string_view piece = stored.substr(copied, COPY_PIECE);
            if (const int code = m_pack.stored(piece); code < 0) return code;
            reader.let_go_of(at.pack, at.offset + copied, at.offset + copied + piece.size());
        }
        return 0;
    }

    static int cancelled() { return origin_failed(GIT_ERROR_NET, "the fetch was cancelled"); }

    // The writer's failure where it failed, else the fetch's stop or the object's damage.
    int failed(int code, const Taken& taken) {
        return code < 0 ? code : m_state.unreadable(taken.id, reader_of(taken));
    }

    // An object no pack of the readers lists: its loose file read a piece at a time through the
    // strict loose reader, deflated as it is made; one that is not loose (in a pack only
    // libgit2 reads) read whole through the origin's object database.
    int write_unpacked(Taken& taken) {
        const std::string hex = taken.id.hex();
        for (const std::filesystem::path& folder : m_state.folders()) {
            const std::filesystem::path file = folder / hex.substr(0, 2) / hex.substr(2);
            auto fd = platform::open_fd(file, O_RDONLY);
            if (fd.ok()) return write_loose(taken, file, fd->get());
            if (fd.error() != std::errc::no_such_file_or_directory &&
                fd.error() != std::errc::not_a_directory) {
                return read_failed("failed to open loose object '", file, fd.error());
            }
        }
        Object object;
        const int code = m_state.make(taken, object);
        return code < 0 ? code : m_pack.whole(object.type, *object.bytes);
    }

    int write_loose(const Taken& taken, const std::filesystem::path& file, int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return read_failed("failed to read loose object '", file,
                               std::error_code(errno, std::generic_category()));
        }
        Rewritten rewritten(m_pack, m_room);
        LooseObjectReader reader(static_cast<std::uint64_t>(info.st_size), taken.id, rewritten);
        if (!m_file_piece) m_file_piece = std::make_unique<char[]>(FILE_PIECE);
        for (;;) {
            const auto got = platform::read_some(fd, m_file_piece.get(), FILE_PIECE);
            if (!got.ok()) return read_failed("failed to read loose object '", file, got.error());
            const auto read = reader.feed({m_file_piece.get(), *got});
            if (!read.ok()) {
                if (rewritten.code() < 0) return rewritten.code();
                return m_state.damaged(taken.id, read.error().reason);
            }
            if (*read) return m_pack.end_whole();
        }
    }

    static int read_failed(const char* what, const std::filesystem::path& file,
                           const std::error_code& error) {
        return origin_failed(GIT_ERROR_OS,
                             (what + file.string() + "': " + error.message()).c_str());
    }

    static constexpr std::size_t FILE_PIECE = std::size_t{1} << 20;
    static constexpr std::size_t COPY_PIECE = std::size_t{8} << 20;

    OriginPack::State& m_state;
    PackWriter& m_pack;
    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_deltas;
    // The objects in the order the plan walked them.
    std::vector<std::uint32_t> m_order;
    // Where the pack holds each object taken, once written.
    std::vector<std::uint64_t> m_written;
    // The family being written, from its root to the object the next delta is on, and the bytes
    // of the objects its levels hold.
    std::vector<Level> m_path;
    std::size_t m_held = 0;
    std::unique_ptr<char[]> m_file_piece;
    // The room objects are rewritten in, lent to one Rewritten at a time.
    std::unique_ptr<unsigned char[]> m_room;
};

}  // namespace

int OriginPack::write(git_indexer_progress* stats,
                      int (*progress)(const git_indexer_progress*, void*), void* payload) {
    if (m_state->taken.empty()) return 0;
    git_odb* odb_raw = nullptr;
    int code = git_repository_odb(&odb_raw, m_state->local);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(odb_raw, git_odb_free);
    git_odb_writepack* raw = nullptr;
    code = git_odb_write_pack(&raw, odb.get(), progress, payload);
    if (code < 0) return code;
    // Freed without its commit, the writer keeps nothing of the pack.
    const std::unique_ptr<git_odb_writepack, void (*)(git_odb_writepack*)> writer(
        raw, [](git_odb_writepack* writing) { writing->free(writing); });
    PackWriter pack(writer.get(), stats, static_cast<std::uint32_t>(m_state->taken.size()));
    return Writing(*m_state, pack).write_all();
}

bool OriginPack::held(const git_oid& id) {
    const ObjectId wanted = ObjectId::from(id);
    return m_state->seen.contains(wanted) || m_state->in_local(wanted);
}

}  // namespace tarvic::git
