// The received objects are read from the quarantine's packs alone, through a handle of their own;
// the objects held before are asked of the repository. An object only checked for its type has
// it read from its pack's entry headers where it is packed (git/objects/packed_objects.h), as
// libgit2 sets up a zlib stream for every delta's header; it needs no hashing: the indexer that
// wrote the quarantine's pack gave each object the id its bytes hash to, so an object altered on
// the way arrives under another id, and the one named is missing. An object read whole is hashed as
// it is made, which also checks the reader's own making of it.
#include "git/fetch/received_check.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "git/errors.h"
#include "git/fetch/named_objects.h"
#include "git/fetch/reference_reach.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/packed_objects.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using OdbPtr = std::unique_ptr<git_odb, void (*)(git_odb*)>;

struct Named {
    ObjectId id;
    // What its referrer names it as; any for a tip.
    git_object_t type;
    // Named by an object held before, one followed only below a held commit that no reference
    // reaches: what such a commit names may be missing too (a fetch cut off writes objects one by
    // one), so held trees are read as well.
    bool named_by_held = false;
};

class Check {
  public:
    Check(git_repository* repository, git_odb* held, git_odb* received, git_repository* reader,
          const std::optional<std::filesystem::path>& quarantine,
          const std::function<std::string()>& origin)
        : m_repository(repository),
          m_held(held),
          m_received(received),
          m_reader(reader),
          m_origin(origin),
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
        while (!m_pending.empty()) {
            const Named next = m_pending.back();
            m_pending.pop_back();
            if (const int code = visit(next); code < 0) return code;
        }
        return 0;
    }

  private:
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
        if (!first) return as_named(named, known->second);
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
            return read_and_follow(named, received, known->second);
        }
        git_object_t type = GIT_OBJECT_INVALID;
        const int code = read_type(named.id, received, type);
        if (code == GIT_ENOTFOUND) return damaged(named, "missing");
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
                for (const Link& link : m_links) {
                    m_pending.push_back({link.id, static_cast<git_object_t>(link.type), !received});
                }
                return 0;
            }
        }
        git_oid id;
        named.id.to(id);
        git_object* raw = nullptr;
        const int code =
            git_object_lookup(&raw, received ? m_reader : m_repository, &id, GIT_OBJECT_ANY);
        if (code == GIT_ENOTFOUND) return damaged(named, "missing");
        // A held object that cannot be read is the repository's own damage, named as such.
        if (code < 0) return received ? unreadable(named) : code;
        const ObjectPtr object(raw);
        type = git_object_type(object.get());
        if (const int typed = as_named(named, type); typed < 0) return typed;
        follow(object.get(), !received);
        return 0;
    }

    int as_named(const Named& named, git_object_t type) {
        if (named.type == GIT_OBJECT_ANY || named.type == type) return 0;
        return damaged(named, "a " + std::string(git_object_type2string(type)) + " where a " +
                                  git_object_type2string(named.type) + " is named");
    }

    // The objects a commit, tree or tag names, to be visited.
    void follow(const git_object* object, bool named_by_held) {
        each_named(object, [&](const ObjectId& next, int as) {
            m_pending.push_back({next, static_cast<git_object_t>(as), named_by_held});
        });
    }

    // A received object libgit2 could not read: the reason is found in the pack it is in.
    int unreadable(const Named& named) {
        return damaged(
            named, m_received_packs ? m_received_packs->damage_of(named.id) : "it cannot be read");
    }

    // Named for the origin, unless the repository's own object names it.
    int damaged(const Named& named, const std::string& reason) {
        const std::string message = damaged_object_message(named.id.hex(), reason);
        DamageWatch::note(named.named_by_held ? damage_name(m_repository) : m_origin(), message);
        git_error_set_str(GIT_ERROR_ODB, message.c_str());
        return GIT_ERROR;
    }

    git_repository* m_repository;
    git_odb* m_held;
    git_odb* m_received;
    git_repository* m_reader;
    const std::function<std::string()>& m_origin;
    std::unordered_map<ObjectId, git_object_t, ObjectIdHash> m_types;
    std::vector<Named> m_pending;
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
};

}  // namespace

int check_received(git_repository* repository,
                   const std::optional<std::filesystem::path>& quarantine,
                   const std::vector<FetchedTip>& tips,
                   const std::function<std::string()>& origin) {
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
    return Check(repository, held.get(), received.get(), reader.get(), quarantine, origin)
        .run(tips);
}

}  // namespace tarvic::git
