// The received objects are read from the quarantine's packs alone, through a handle of their own;
// the objects held before are asked of the repository. A received object's id needs no hashing
// again: the indexer that wrote the quarantine's pack gave each object the id its bytes hash to,
// so an object altered on the way arrives under another id, and the one named is missing.
#include "git/received_check.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <memory>
#include <string_view>
#include <unordered_map>

#include "git/damage_watch.h"
#include "git/errors.h"

namespace tarvic::git {
namespace {

using OdbPtr = std::unique_ptr<git_odb, void (*)(git_odb*)>;

struct Named {
    ObjectId id;
    // What its referrer names it as; any for a tip.
    git_object_t type;
};

class Check {
  public:
    Check(git_odb* held, git_odb* received, git_repository* reader,
          const std::function<std::string()>& origin)
        : m_held(held), m_received(received), m_reader(reader), m_origin(origin) {}

    int run(const std::vector<ObjectId>& tips) {
        for (const ObjectId& tip : tips) {
            if (arrived(tip)) m_pending.push_back({tip, GIT_OBJECT_ANY});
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

    int visit(const Named& named) {
        const auto [known, first] = m_types.try_emplace(named.id, GIT_OBJECT_INVALID);
        if (!first) return as_named(named, known->second);
        git_oid id;
        named.id.to(id);
        const bool received = arrived(named.id);
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        const int code = git_odb_read_header(&size, &type, received ? m_received : m_held, &id);
        if (code == GIT_ENOTFOUND) return damaged(named.id, "missing");
        // A held object that cannot be read is the repository's own damage, named as such.
        if (code < 0) return received ? unreadable(named.id) : code;
        known->second = type;
        if (const int typed = as_named(named, type); typed < 0) return typed;
        if (!received || type == GIT_OBJECT_BLOB) return 0;
        return follow(id, type);
    }

    int as_named(const Named& named, git_object_t type) {
        if (named.type == GIT_OBJECT_ANY || named.type == type) return 0;
        return damaged(named.id, "a " + std::string(git_object_type2string(type)) + " where a " +
                                     git_object_type2string(named.type) + " is named");
    }

    // The objects a received commit, tree or tag names, to be visited.
    int follow(const git_oid& id, git_object_t type) {
        git_object* raw = nullptr;
        if (git_object_lookup(&raw, m_reader, &id, type) < 0) return unreadable(ObjectId::from(id));
        const ObjectPtr object(raw);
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
                    const git_object_t named = git_tree_entry_type(entry);
                    // A submodule's commit lives in another repository.
                    if (named != GIT_OBJECT_COMMIT) pend(*git_tree_entry_id(entry), named);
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

    void pend(const git_oid& id, git_object_t type) {
        m_pending.push_back({ObjectId::from(id), type});
    }

    // A received object libgit2 could not read: libgit2's words are the reason.
    int unreadable(const ObjectId& id) {
        const git_error* error = git_error_last();
        return damaged(id, error != nullptr && error->message != nullptr ? error->message
                                                                         : "it cannot be read");
    }

    int damaged(const ObjectId& id, const std::string& reason) {
        const std::string message = damaged_object_message(id.hex(), reason);
        DamageWatch::note(m_origin(), message);
        git_error_set_str(GIT_ERROR_ODB, message.c_str());
        return GIT_ERROR;
    }

    git_odb* m_held;
    git_odb* m_received;
    git_repository* m_reader;
    const std::function<std::string()>& m_origin;
    std::unordered_map<ObjectId, git_object_t, ObjectIdHash> m_types;
    std::vector<Named> m_pending;
};

}  // namespace

int check_received(git_repository* repository, const std::filesystem::path& quarantine,
                   const std::vector<ObjectId>& tips, const std::function<std::string()>& origin) {
    git_odb* raw = nullptr;
    int code = git_repository_odb(&raw, repository);
    if (code < 0) return code;
    const OdbPtr held(raw, git_odb_free);
    code = git_odb_new(&raw);
    if (code < 0) return code;
    const OdbPtr received(raw, git_odb_free);
    git_odb_backend* packs = nullptr;
    code = git_odb_backend_pack(&packs, quarantine.c_str());
    if (code < 0) return code;
    code = git_odb_add_backend(received.get(), packs, 1);
    if (code < 0) {
        packs->free(packs);
        return code;
    }
    git_repository* reader_raw = nullptr;
    code = git_repository_wrap_odb(&reader_raw, received.get());
    if (code < 0) return code;
    const RepositoryPtr reader(reader_raw);
    return Check(held.get(), received.get(), reader.get(), origin).run(tips);
}

}  // namespace tarvic::git
