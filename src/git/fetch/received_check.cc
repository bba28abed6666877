// The received objects are read from the quarantine's packs alone, through a handle of their own;
// the objects held before are asked of the repository. An object only checked for its type has
// it read from its pack's entry headers where it is packed (git/objects/packed_objects.h), as
// libgit2 sets up a zlib stream for every delta's header; it needs no hashing: the indexer that
// wrote the quarantine's pack gave each object the id its bytes hash to, so an object altered on
// the way arrives under another id, and the one named is missing. An object read whole is hashed as
// it is made, which also checks the reader's own making of it.
//
// The walk costs what is new, not the size of the trees: received trees are read a round at a
// time in the order their pack holds them (the versions of a folder are deltas one on another
// there, each then made from the one made just before), and a tree is followed only in the links
// where it differs from the tree read before it at the same place, its folder's version before,
// compared from both ends (a folder changed in one file is followed in that file alone).
#include "git/fetch/received_check.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "git/errors.h"
#include "git/fetch/named_objects.h"
#include "git/fetch/reference_reach.h"
#include "git/fetch/shallow_origin.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/packed_objects.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using OdbPtr = std::unique_ptr<git_odb, void (*)(git_odb*)>;

constexpr std::uint32_t NO_PLACE = UINT32_MAX;
// Where a commit's tree stands.
constexpr std::uint32_t ROOT_PLACE = 0;

struct Named {
    ObjectId id;
    // What its referrer names it as; any for a tip.
    git_object_t type;
    // Named by an object held before, one followed only below a held commit that no reference
    // reaches: what such a commit names may be missing too (a fetch cut off writes objects one by
    // one), so held trees are read as well.
    bool named_by_held = false;
    // Named as its parent by a received commit origin's history is cut at (a shallow clone's).
    bool past_cut = false;
    // For a received tree, where it stands (see Check::m_last): the versions of a folder stand
    // at one place.
    std::uint32_t place = NO_PLACE;
};

class Check {
  public:
    Check(git_repository* repository, git_odb* held, git_odb* received, git_repository* reader,
          const std::optional<std::filesystem::path>& quarantine,
          const std::function<std::string()>& origin, const ObjectIds& shallow)
        : m_repository(repository),
          m_held(held),
          m_received(received),
          m_reader(reader),
          m_origin(origin),
          m_shallow(shallow),
          m_parentless(shallow_commits(repository)),
          m_held_packs(objects_folder(repository)) {
        if (quarantine) m_received_packs = std::make_unique<PackedObjects>(*quarantine);
    }

    int run(const std::vector<FetchedTip>& tips) {
        for (const FetchedTip& tip : tips) {
            if (arrived(tip.id) || held(tip.id)) {
                m_pending.push_back({tip.id, GIT_OBJECT_ANY});
                m_tips.push_back(tip.id);
            } else if (tip.written) {
                // Neither sent nor held: a reference would name what the repository lacks.
                return damaged({tip.id, GIT_OBJECT_ANY}, "missing");
            }
        }
        while (!m_pending.empty() || !m_trees.empty()) {
            if (const int code = visit_pending(); code < 0) return code;
            if (const int code = read_trees(); code < 0) return code;
        }
        return 0;
    }

  private:
    // A received tree to read, and where its pack holds it.
    struct Deferred {
        PackedObjects::Location at;
        Named named;
    };

    int visit_pending() {
        while (!m_pending.empty()) {
            const Named next = m_pending.back();
            m_pending.pop_back();
            if (const int code = visit(next); code < 0) return code;
        }
        return 0;
    }

    // The received trees named since the last round, read in the order their pack holds them
    // (what they name visited after each; the trees among it are the next round's). A tree named
    // more than once is read as first named.
    int read_trees() {
        std::vector<Deferred> round;
        round.swap(m_trees);
        std::stable_sort(round.begin(), round.end(), [](const Deferred& a, const Deferred& b) {
            return std::tie(a.at.pack, a.at.offset) < std::tie(b.at.pack, b.at.offset);
        });
        for (const Deferred& tree : round) {
            git_object_t& type = m_types[tree.named.id];
            const int code = type != GIT_OBJECT_INVALID ? as_named(tree.named, type)
                                                        : read_and_follow(tree.named, true, type);
            if (code < 0) return code;
            if (const int visited = visit_pending(); visited < 0) return visited;
        }
        return 0;
    }

    // A received tree is read later, with the others named in the same round, in the order its
    // pack holds them: the versions of a tree are stored as deltas one on another, next to each
    // other, so that each is then made from the one made just before it, where the order of the
    // walk would make them down chains of dozens of deltas again and again. Its type is checked
    // when it is read (its type stays unknown until then: finding it now would follow its chain
    // of deltas down to its base, for every version). False where its pack does not list it (it
    // is read now).
    bool defer_tree(const Named& named) {
        const auto at = m_received_packs ? m_received_packs->locate(named.id) : std::nullopt;
        if (at) m_trees.push_back({*at, named});
        return at.has_value();
    }

    bool arrived(const ObjectId& id) const {
        git_oid oid;
        id.to(oid);
        return git_odb_exists_ext(m_received, &oid, GIT_ODB_LOOKUP_NO_REFRESH) == 1;
    }

    bool held(const ObjectId& id) const {
        git_oid oid;
        id.to(oid);
        return git_odb_exists(m_held, &oid) == 1;
    }

    // Whether a reference of the repository reaches the held commit: then all it reaches is
    // there, as git takes it. A commit held and reached by none is what a fetch cut off may have
    // left without its tree or parents. One walk from all the tips answers for every commit.
    bool vouched_for(const ObjectId& commit) {
        if (!m_references) {
            m_references = reference_tips(m_repository);
            m_named.insert(m_references->begin(), m_references->end());
        }
        // A commit a reference names needs no walk (nor a read: one damaged there is the
        // repository's own, for whatever reads it to meet).
        if (m_named.contains(commit)) {
            git_object_t type = GIT_OBJECT_INVALID;
            if (read_type(commit, false, type) == 0 && type == GIT_OBJECT_COMMIT) return true;
        }
        if (!m_reach) {
            m_reach = ReferenceReach::walk(
                *m_references, m_tips, [&](const ObjectId& id, std::optional<ObjectId>& target) {
                    return read_commit(id, target);
                });
        }
        return m_reach->reached(commit);
    }

    // A commit's date and parents for the walk, or a tag's object; read from what arrived first.
    std::optional<WalkedCommit> read_commit(const ObjectId& id, std::optional<ObjectId>& target) {
        git_oid oid;
        id.to(oid);
        git_object* raw = nullptr;
        if (git_object_lookup(&raw, arrived(id) ? m_reader : m_repository, &oid, GIT_OBJECT_ANY) <
            0) {
            git_error_clear();
            return std::nullopt;
        }
        const ObjectPtr object(raw);
        if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
            target = ObjectId::from(*git_tag_target_id(reinterpret_cast<const git_tag*>(raw)));
            return std::nullopt;
        }
        if (git_object_type(object.get()) != GIT_OBJECT_COMMIT) return std::nullopt;
        const auto* commit = reinterpret_cast<const git_commit*>(raw);
        WalkedCommit walked{git_commit_time(commit), {}};
        for (unsigned int i = 0; i < git_commit_parentcount(commit); ++i) {
            walked.parents.push_back(ObjectId::from(*git_commit_parent_id(commit, i)));
        }
        return walked;
    }

    int visit(const Named& named) {
        const auto [known, first] = m_types.try_emplace(named.id, GIT_OBJECT_INVALID);
        if (!first) {
            // A tree waiting to be read: named as a tree again, the read checks this naming too;
            // named as anything else, this naming is checked once it is read.
            if (known->second == GIT_OBJECT_INVALID) {
                if (named.type == GIT_OBJECT_TREE || defer_tree(named)) return 0;
            }
            return as_named(named, known->second);
        }
        const bool received = arrived(named.id);
        // A held commit a reference reaches comes with all it reaches; the walk read it as one.
        if (!received && named.type == GIT_OBJECT_COMMIT && vouched_for(named.id)) {
            known->second = GIT_OBJECT_COMMIT;
            return 0;
        }
        // What will be followed is read once, whole; a blob, and an object held and vouched for
        // by what names it, only as far as its type.
        if (named.type != GIT_OBJECT_BLOB && named.type != GIT_OBJECT_ANY &&
            (received || named.type == GIT_OBJECT_COMMIT || named.named_by_held)) {
            if (received && named.type == GIT_OBJECT_TREE && defer_tree(named)) return 0;
            return read_and_follow(named, received, known->second);
        }
        git_object_t type = GIT_OBJECT_INVALID;
        const int code = read_type(named.id, received, type);
        if (code == GIT_ENOTFOUND) return missing(named);
        // A held object that cannot be read is the repository's own damage, named as such.
        if (code < 0) return received ? unreadable(named) : code;
        known->second = type;
        if (const int typed = as_named(named, type); typed < 0) return typed;
        if (type == GIT_OBJECT_BLOB) return 0;
        if (received || (type == GIT_OBJECT_COMMIT && !vouched_for(named.id))) {
            return read_and_follow(named, received, known->second);
        }
        return 0;
    }

    // The type of the object, as its pack's entries say (a delta's header read by libgit2 costs
    // a zlib stream of its own), or as libgit2 reads it (a loose object, an alternate's).
    int read_type(const ObjectId& id, bool received, git_object_t& type) {
        PackedObjects* packs = received ? m_received_packs.get() : &m_held_packs;
        if (const auto found = packs != nullptr ? packs->type_of(id) : std::nullopt) {
            type = static_cast<git_object_t>(*found);
            return 0;
        }
        git_oid oid;
        id.to(oid);
        std::size_t size = 0;
        return git_odb_read_header(&size, &type, received ? m_received : m_held, &oid);
    }

    // Reads the object whole (from what arrived where it did), checks its type, and visits what
    // it names: as received where it was, else as named by the repository's own object no
    // reference vouches for.
    int read_and_follow(const Named& named, bool received, git_object_t& type) {
        PackedObjects* packs = received ? m_received_packs.get() : &m_held_packs;
        if (const auto object = packs != nullptr ? packs->read(named.id) : std::nullopt) {
            // A commit or tree as git writes it is followed from its pack; anything else is
            // libgit2's to read.
            if (links_of(object->type, *object->bytes, m_links)) {
                type = static_cast<git_object_t>(object->type);
                if (const int typed = as_named(named, type); typed < 0) return typed;
                if (received && type == GIT_OBJECT_TREE && named.place != NO_PLACE) {
                    follow_changed(named.place);
                    return 0;
                }
                const bool commit = received && type == GIT_OBJECT_COMMIT;
                const bool cut = commit && m_shallow.contains(named.id);
                const bool parentless = m_parentless.contains(named.id);
                for (const Link& link : m_links) {
                    const auto as = static_cast<git_object_t>(link.type);
                    if (parentless && as == GIT_OBJECT_COMMIT) continue;
                    const bool root = commit && as == GIT_OBJECT_TREE;
                    m_pending.push_back({link.id, as, !received, cut && as == GIT_OBJECT_COMMIT,
                                         root ? ROOT_PLACE : NO_PLACE});
                }
                return 0;
            }
        }
        git_oid id;
        named.id.to(id);
        git_object* raw = nullptr;
        const int code =
            git_object_lookup(&raw, received ? m_reader : m_repository, &id, GIT_OBJECT_ANY);
        if (code == GIT_ENOTFOUND) return missing(named);
        // A held object that cannot be read is the repository's own damage, named as such.
        if (code < 0) return received ? unreadable(named) : code;
        const ObjectPtr object(raw);
        type = git_object_type(object.get());
        if (const int typed = as_named(named, type); typed < 0) return typed;
        follow(object.get(), !received);
        return 0;
    }

    // The links of the received tree just read at `place` (m_links) that the last tree read there
    // did not hold at the same place from its start or its end: those it held were visited with
    // it, as the same object named as the same type. A tree changed in one entry is so followed
    // in that entry only, not in its hundreds of others.
    void follow_changed(std::uint32_t place) {
        const std::vector<Link>& last = m_last[place];
        const auto same = [](const Link& a, const Link& b) {
            return a.id == b.id && a.type == b.type;
        };
        const std::size_t shorter = std::min(m_links.size(), last.size());
        std::size_t head = 0;
        while (head < shorter && same(m_links[head], last[head])) ++head;
        std::size_t tail = 0;
        while (tail < shorter - head &&
               same(m_links[m_links.size() - 1 - tail], last[last.size() - 1 - tail])) {
            ++tail;
        }
        for (std::size_t i = m_links.size() - tail; i-- > head;) {
            const auto as = static_cast<git_object_t>(m_links[i].type);
            m_pending.push_back({m_links[i].id, as, false, false,
                                 as == GIT_OBJECT_TREE ? place_below(place, i) : NO_PLACE});
        }
        m_links.swap(m_last[place]);
    }

    // The place of the tree named `index`th by the tree at `place`.
    std::uint32_t place_below(std::uint32_t place, std::size_t index) {
        const std::uint64_t key = (std::uint64_t{place} << 32) | index;
        const auto [found, made] = m_places.try_emplace(key, m_last.size());
        if (made) m_last.emplace_back();
        return found->second;
    }

    int as_named(const Named& named, git_object_t type) {
        if (named.type == GIT_OBJECT_ANY || named.type == type) return 0;
        return damaged(named, "a " + std::string(git_object_type2string(type)) + " where a " +
                                  git_object_type2string(named.type) + " is named");
    }

    // The objects a commit, tree or tag names, to be visited.
    void follow(const git_object* object, bool named_by_held) {
        const ObjectId id = ObjectId::from(*git_object_id(object));
        const bool commit = git_object_type(object) == GIT_OBJECT_COMMIT;
        const bool cut = !named_by_held && commit && m_shallow.contains(id);
        const bool parentless = commit && m_parentless.contains(id);
        each_named(object, [&](const ObjectId& next, int as) {
            const auto type = static_cast<git_object_t>(as);
            if (parentless && type == GIT_OBJECT_COMMIT) return;
            m_pending.push_back({next, type, named_by_held, cut && type == GIT_OBJECT_COMMIT});
        });
    }

    // What origin's history was cut at, named as such; anything else missing is damage.
    int missing(const Named& named) {
        if (!named.past_cut) return damaged(named, "missing");
        return failed(m_origin(), shallow_clone_message(named.id));
    }

    // A received object libgit2 could not read: the reason is found in the pack it is in.
    int unreadable(const Named& named) {
        return damaged(
            named, m_received_packs ? m_received_packs->damage_of(named.id) : "it cannot be read");
    }

    // Named for the origin, unless the repository's own object names it.
    int damaged(const Named& named, const std::string& reason) {
        return failed(named.named_by_held ? damage_name(m_repository) : m_origin(),
                      damaged_object_message(named.id.hex(), reason));
    }

    // The check fails with `message`, told to the damage watch for `repository`.
    static int failed(std::string_view repository, const std::string& message) {
        DamageWatch::note(repository, message);
        git_error_set_str(GIT_ERROR_ODB, message.c_str());
        return GIT_ERROR;
    }

    git_repository* m_repository;
    git_odb* m_held;
    git_odb* m_received;
    git_repository* m_reader;
    const std::function<std::string()>& m_origin;
    const ObjectIds& m_shallow;
    // The commits the repository's own history is cut at, a shallow clone's: read as git reads
    // them, without parents.
    const ObjectIds m_parentless;
    std::unordered_map<ObjectId, git_object_t, ObjectIdHash> m_types;
    std::vector<Named> m_pending;
    std::vector<Deferred> m_trees;
    // The tips there are something of, where the walk to the references starts.
    std::vector<ObjectId> m_tips;
    // What the references name, as the walk starts from them, and as a set.
    std::optional<std::vector<ObjectId>> m_references;
    std::unordered_set<ObjectId, ObjectIdHash> m_named;
    std::optional<ReferenceReach> m_reach;
    PackedObjects m_held_packs;
    std::unique_ptr<PackedObjects> m_received_packs;
    // What the last object read from a pack names; its room kept from one to the next.
    std::vector<Link> m_links;
    // Where received trees stand: a commit's tree at ROOT_PLACE, and a tree that the tree at a
    // place names at the place below it by the link's index (where entries came or went before
    // it, another folder's versions stand there and the comparison finds little in common,
    // which costs reading, never a check). What the last tree read at each place named, and
    // the places below others by their place and index.
    std::vector<std::vector<Link>> m_last = std::vector<std::vector<Link>>(1);
    std::unordered_map<std::uint64_t, std::uint32_t> m_places;
};

}  // namespace

int check_received(git_repository* repository,
                   const std::optional<std::filesystem::path>& quarantine,
                   const std::vector<FetchedTip>& tips, const std::function<std::string()>& origin,
                   const ObjectIds& shallow) {
    git_odb* raw = nullptr;
    int code = git_repository_odb(&raw, repository);
    if (code < 0) return code;
    const OdbPtr held(raw, git_odb_free);
    code = git_odb_new(&raw);
    if (code < 0) return code;
    const OdbPtr received(raw, git_odb_free);
    if (quarantine) {
        git_odb_backend* packs = nullptr;
        code = git_odb_backend_pack(&packs, quarantine->c_str());
        if (code < 0) return code;
        code = git_odb_add_backend(received.get(), packs, 1);
        if (code < 0) {
            packs->free(packs);
            return code;
        }
    }
    git_repository* reader_raw = nullptr;
    code = git_repository_wrap_odb(&reader_raw, received.get());
    if (code < 0) return code;
    const RepositoryPtr reader(reader_raw);
    return Check(repository, held.get(), received.get(), reader.get(), quarantine, origin, shallow)
        .run(tips);
}

}  // namespace tarvic::git
