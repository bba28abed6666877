// The received objects are read from the quarantine's packs alone, through a handle of their own;
// the objects held before are asked of the repository. A received object's id needs no hashing
// again: the indexer that wrote the quarantine's pack gave each object the id its bytes hash to,
// so an object altered on the way arrives under another id, and the one named is missing.
#include "git/received_check.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "git/damage_watch.h"
#include "git/errors.h"
#include "git/loose_backend.h"

namespace tarvic::git {
namespace {

using OdbPtr = std::unique_ptr<git_odb, void (*)(git_odb*)>;

struct Named {
    ObjectId id;
    // What its referrer names it as; any for a tip.
    git_object_t type;
    // Reached from a held commit that no reference reaches: what such a commit names may be
    // missing too (a fetch cut off writes objects one by one), so held trees are read as well.
    bool unvouched = false;
};

class Check {
  public:
    Check(git_repository* repository, git_odb* held, git_odb* received, git_repository* reader,
          const std::function<std::string()>& origin)
        : m_repository(repository),
          m_held(held),
          m_received(received),
          m_reader(reader),
          m_origin(origin) {}

    int run(const std::vector<ObjectId>& tips) {
        for (const ObjectId& tip : tips) {
            if (arrived(tip) || held(tip)) m_pending.push_back({tip, GIT_OBJECT_ANY});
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
    // left without its tree or parents.
    bool vouched_for(const git_oid& commit) {
        if (!m_reference_tips) m_reference_tips = reference_tips();
        const int reached = git_graph_reachable_from_any(
            m_repository, &commit, m_reference_tips->data(), m_reference_tips->size());
        return reached == 1;
    }

    std::vector<git_oid> reference_tips() const {
        std::vector<git_oid> tips;
        git_reference_iterator* raw = nullptr;
        if (git_reference_iterator_new(&raw, m_repository) < 0) return tips;
        const std::unique_ptr<git_reference_iterator, void (*)(git_reference_iterator*)> each(
            raw, git_reference_iterator_free);
        git_reference* reference = nullptr;
        while (git_reference_next(&reference, each.get()) == 0) {
            const ReferencePtr owner(reference);
            // A tip is not read unless it is a tag: a damaged commit is still the one it names.
            git_reference* raw_resolved = nullptr;
            if (git_reference_resolve(&raw_resolved, reference) < 0) continue;
            const ReferencePtr resolved(raw_resolved);
            const git_oid* target = git_reference_target(resolved.get());
            std::size_t size = 0;
            git_object_t type = GIT_OBJECT_INVALID;
            if (target == nullptr || git_odb_read_header(&size, &type, m_held, target) < 0)
                continue;
            if (type != GIT_OBJECT_TAG) {
                tips.push_back(*target);
                continue;
            }
            git_object* peeled = nullptr;
            if (git_reference_peel(&peeled, resolved.get(), GIT_OBJECT_COMMIT) < 0) continue;
            const ObjectPtr commit(peeled);
            tips.push_back(*git_object_id(commit.get()));
        }
        git_error_clear();
        return tips;
    }

    int visit(const Named& named) {
        const auto [known, first] = m_types.try_emplace(named.id, GIT_OBJECT_INVALID);
        if (!first) return as_named(named, known->second);
        git_oid id;
        named.id.to(id);
        const bool received = arrived(named.id);
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        const int code = git_odb_read_header(&size, &type, received ? m_received : m_held, &id);
        if (code == GIT_ENOTFOUND) return damaged(named, "missing");
        // A held object that cannot be read is the repository's own damage, named as such.
        if (code < 0) return received ? unreadable(named) : code;
        known->second = type;
        if (const int typed = as_named(named, type); typed < 0) return typed;
        if (type == GIT_OBJECT_BLOB) return 0;
        if (received) return follow(m_reader, named, type, false);
        if (type == GIT_OBJECT_COMMIT ? !vouched_for(id) : named.unvouched) {
            return follow(m_repository, named, type, true);
        }
        return 0;
    }

    int as_named(const Named& named, git_object_t type) {
        if (named.type == GIT_OBJECT_ANY || named.type == type) return 0;
        return damaged(named, "a " + std::string(git_object_type2string(type)) + " where a " +
                                  git_object_type2string(named.type) + " is named");
    }

    // The objects a commit, tree or tag read through `reader` names, to be visited.
    int follow(git_repository* reader, const Named& named, git_object_t type, bool unvouched) {
        git_oid id;
        named.id.to(id);
        git_object* raw = nullptr;
        // A held object that cannot be read is the repository's own damage, named as such.
        if (const int code = git_object_lookup(&raw, reader, &id, type); code < 0) {
            return reader == m_reader ? unreadable(named) : code;
        }
        const ObjectPtr object(raw);
        const auto pend = [&](const git_oid& next, git_object_t as) {
            m_pending.push_back({ObjectId::from(next), as, unvouched});
        };
        switch (type) {
            case GIT_OBJECT_COMMIT: {
                const auto* commit = reinterpret_cast<const git_commit*>(object.get());
                pend(*git_commit_tree_id(commit), GIT_OBJECT_TREE);
                for (unsigned int i = 0; i < git_commit_parentcount(commit); ++i) {
                    pend(*git_commit_parent_id(commit, i), GIT_OBJECT_COMMIT);
                }
                return 0;
            }
            case GIT_OBJECT_TREE: {
                const auto* tree = reinterpret_cast<const git_tree*>(object.get());
                for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
                    const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
                    const git_object_t as = git_tree_entry_type(entry);
                    // A submodule's commit lives in another repository.
                    if (as != GIT_OBJECT_COMMIT) pend(*git_tree_entry_id(entry), as);
                }
                return 0;
            }
            case GIT_OBJECT_TAG: {
                const auto* tag = reinterpret_cast<const git_tag*>(object.get());
                pend(*git_tag_target_id(tag), git_tag_target_type(tag));
                return 0;
            }
            default:
                return 0;
        }
    }

    // An object libgit2 could not read: libgit2's words are the reason.
    int unreadable(const Named& named) {
        const git_error* error = git_error_last();
        return damaged(named, error != nullptr && error->message != nullptr ? error->message
                                                                            : "it cannot be read");
    }

    // Named for the origin, unless the repository's own commit left unvouched for names it.
    int damaged(const Named& named, const std::string& reason) {
        const std::string message = damaged_object_message(named.id.hex(), reason);
        DamageWatch::note(named.unvouched ? damage_name(m_repository) : m_origin(), message);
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
    std::optional<std::vector<git_oid>> m_reference_tips;
};

}  // namespace

int check_received(git_repository* repository,
                   const std::optional<std::filesystem::path>& quarantine,
                   const std::vector<ObjectId>& tips, const std::function<std::string()>& origin) {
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
    return Check(repository, held.get(), received.get(), reader.get(), origin).run(tips);
}

}  // namespace tarvic::git
