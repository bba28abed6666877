// The objects taken are found first, by a walk from the wanted tips that reads what it follows;
// the pack is written after, its entries in the order origin's packs hold them (a delta's base
// lies before it there, so it is mostly named by its place, as git names it), each object not
// yet read on the walk read then: a blob made from its chain of deltas, the bases kept on the
// way (git/objects/packed_objects.h).
#include "git/fetch/origin_pack.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "git/errors.h"
#include "git/fetch/held_objects.h"
#include "git/fetch/named_objects.h"
#include "git/fetch/pack_writer.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/packed_objects.h"
#include "git/objects/sha1.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using Object = PackedObjects::Object;
using Location = PackedObjects::Location;

constexpr int TAKEN_COMMIT = 1;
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
    // Read whole and checked on the walk.
    bool checked = false;
};

// An entry of a reader's packs.
struct Place {
    std::size_t reader;
    Location at;
    bool operator==(const Place&) const = default;
};

struct PlaceHash {
    std::size_t operator()(const Place& place) const {
        return std::hash<std::uint64_t>()(place.at.offset) ^ (place.at.pack << 20) ^
               (place.reader << 40);
    }
};

struct Pending {
    ObjectId id;
    // Followed: read to take what it names (anything but a blob).
    bool read = true;
};

}  // namespace

struct OriginPack::State {
    State(git_repository* origin_repository, std::vector<std::shared_ptr<PackedObjects>> packs,
          git_repository* local_repository, const std::atomic<bool>& stop)
        : origin(origin_repository),
          readers(std::move(packs)),
          local(local_repository),
          held(objects_folder(local_repository)),
          cancelled(stop),
          origin_odb(nullptr, git_odb_free) {}

    git_repository* origin;
    std::vector<std::shared_ptr<PackedObjects>> readers;
    git_repository* local;
    HeldObjects held;
    const std::atomic<bool>& cancelled;
    std::unique_ptr<git_odb, void (*)(git_odb*)> origin_odb;
    std::vector<Taken> taken;
    std::unordered_set<ObjectId, ObjectIdHash> seen;
    std::unordered_set<ObjectId, ObjectIdHash> cut_at;
    std::vector<Pending> pending;
    // What the last object read names; its room kept from one to the next.
    std::vector<Link> links;

    int damaged(const ObjectId& id, const std::string& reason) const {
        const std::string message = damaged_object_message(id.hex(), reason);
        DamageWatch::note(damage_name(origin), message);
        git_error_set_str(GIT_ERROR_ODB, message.c_str());
        return GIT_ERROR;
    }

    bool in_local(const ObjectId& id) { return held.holds(id); }

    void follow(const ObjectId& id, bool read) {
        if (seen.insert(id).second && !in_local(id)) pending.push_back({id, read});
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

    // The object read whole and checked against its id.
    int make(const Taken& taken, Object& object) {
        if (taken.reader != NO_READER) {
            PackedObjects& reader = *readers[taken.reader];
            auto made = reader.read_at(taken.at, taken.id);
            if (!made) return damaged(taken.id, reader.damage_of(taken.id));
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

    int visit(const Pending& next) {
        Taken found;
        found.id = next.id;
        if (const int code = locate(found); code < 0) return code;
        found.checked = next.read;
        taken.push_back(found);
        if (!next.read) return 0;
        Object object;
        if (const int code = make(found, object); code < 0) return code;
        return follow_named(found.id, object);
    }

    // What a commit, tree or tag names, to be taken; a commit or tree as git writes it is read
    // from its bytes, anything else is libgit2's to read.
    int follow_named(const ObjectId& id, const Object& object) {
        const bool cut = cut_at.contains(id);
        if (links_of(object.type, *object.bytes, links)) {
            // Taken last first: a commit's tree is read before its parents, so that the walk
            // reads each tree right after the newer version a delta of it is made from.
            for (auto link = links.rbegin(); link != links.rend(); ++link) {
                if (!cut || link->type != TAKEN_COMMIT) follow(link->id, link->type != TAKEN_BLOB);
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
        each_named(parsed.get(), [&](const ObjectId& named, int type) {
            if (!cut || type != TAKEN_COMMIT) follow(named, type != TAKEN_BLOB);
        });
        return 0;
    }
};

OriginPack::OriginPack(git_repository* origin, std::vector<std::shared_ptr<PackedObjects>> readers,
                       git_repository* local, const std::atomic<bool>& cancelled)
    : m_state(std::make_unique<State>(origin, std::move(readers), local, cancelled)) {}

OriginPack::~OriginPack() = default;

void OriginPack::cut_at(std::unordered_set<ObjectId, ObjectIdHash> commits) {
    m_state->cut_at = std::move(commits);
}

int OriginPack::take(const git_oid& id) {
    State& state = *m_state;
    state.follow(ObjectId::from(id), true);
    while (!state.pending.empty()) {
        if (state.cancelled) return origin_failed(GIT_ERROR_NET, "the fetch was cancelled");
        const Pending next = state.pending.back();
        state.pending.pop_back();
        if (const int code = state.visit(next); code < 0) return code;
    }
    return 0;
}

namespace {

// The pack of what was taken, written in the order of the places it is read from.
class Writing {
  public:
    Writing(OriginPack::State& state, PackWriter& pack) : m_state(state), m_pack(pack) {
        std::vector<Taken>& taken = state.taken;
        std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
            return std::tie(a.reader, a.at.pack, a.at.offset) <
                   std::tie(b.reader, b.at.pack, b.at.offset);
        });
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (taken[i].reader != NO_READER) {
                m_places.emplace(Place{taken[i].reader, taken[i].at}, i);
            }
        }
        m_written.assign(taken.size(), NOT_WRITTEN);
    }

    int write_all() {
        for (std::size_t i = 0; i < m_written.size(); ++i) {
            if (m_state.cancelled) return origin_failed(GIT_ERROR_NET, "the fetch was cancelled");
            m_written[i] = m_pack.offset();
            if (const int code = write(m_state.taken[i]); code < 0) return code;
        }
        // The indexer makes every object again as it finishes: the memory is its.
        for (const auto& reader : m_state.readers) reader->let_go();
        return m_pack.finish();
    }

  private:
    // The object as its pack stores it where the entry is whole, or a delta on a base this pack
    // sends; else whole, deflated again (a delta on what the local database holds or what is not
    // taken, an object no pack lists).
    int write(const Taken& taken) {
        Object object;
        if (taken.reader == NO_READER) {
            const int code = m_state.make(taken, object);
            return code < 0 ? code : m_pack.whole(object.type, *object.bytes);
        }
        PackedObjects& reader = *m_state.readers[taken.reader];
        const PackedObjects::Entry entry = reader.entry_at(taken.at);
        if (entry.read.damage) return m_state.damaged(taken.id, reader.damage_of(taken.id));
        const bool whole = entry.read.type >= 1 && entry.read.type <= 4;
        const auto base =
            entry.base ? m_places.find(Place{taken.reader, *entry.base}) : m_places.end();
        if (!taken.checked || (!whole && base == m_places.end())) {
            if (const int code = m_state.make(taken, object); code < 0) return code;
        }
        if (whole) return m_pack.stored(entry.stored);
        if (base == m_places.end()) return m_pack.whole(object.type, *object.bytes);
        const std::string_view stream = entry.stored.substr(entry.read.data - taken.at.offset);
        const std::size_t on = base->second;
        return m_written[on] != NOT_WRITTEN
                   ? m_pack.delta_at(m_written[on], entry.read.size, stream)
                   : m_pack.delta_on(m_state.taken[on].id, entry.read.size, stream);
    }

    OriginPack::State& m_state;
    PackWriter& m_pack;
    // Where each taken object that a pack lists lies, by its place there.
    std::unordered_map<Place, std::size_t, PlaceHash> m_places;
    // Where the pack holds each object taken, once written.
    std::vector<std::uint64_t> m_written;
};

}  // namespace

int OriginPack::write(git_indexer_progress* stats) {
    if (m_state->taken.empty()) return 0;
    git_odb* odb_raw = nullptr;
    int code = git_repository_odb(&odb_raw, m_state->local);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(odb_raw, git_odb_free);
    git_odb_writepack* raw = nullptr;
    code = git_odb_write_pack(&raw, odb.get(), nullptr, nullptr);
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
