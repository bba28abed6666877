// Read with libgit2's accessors of the parsed commit, tree and tag.
#include "git/fetch/named_objects.h"

#include <git2.h>

namespace tarvic::git {

// Calls `visit` at once for each name, duplicates included, and can't be stopped early:
// OriginPack's callback keeps its first failure and ignores the later calls.
void each_named(const git_object* object, const std::function<void(const ObjectId&, int)>& visit) {
    switch (git_object_type(object)) {
        case GIT_OBJECT_COMMIT: {
            const auto* commit = reinterpret_cast<const git_commit*>(object);
            visit(ObjectId::from(*git_commit_tree_id(commit)), GIT_OBJECT_TREE);
            // A root commit gives no parents; a merge of two gives three visits, its tree first.
            for (unsigned int i = 0; i < git_commit_parentcount(commit); ++i) {
                visit(ObjectId::from(*git_commit_parent_id(commit, i)), GIT_OBJECT_COMMIT);
            }
            return;
        }
        case GIT_OBJECT_TREE: {
            const auto* tree = reinterpret_cast<const git_tree*>(object);
            for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
                const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
                const git_object_t as = git_tree_entry_type(entry);
                // Passed on, a submodule's commit would be sought in the origin, and its absence
                // there would fail the fetch as "missing".
                if (as != GIT_OBJECT_COMMIT) visit(ObjectId::from(*git_tree_entry_id(entry)), as);
            }
            return;
        }
        case GIT_OBJECT_TAG: {
            const auto* tag = reinterpret_cast<const git_tag*>(object);
            // One step only: a tag on a tag names the inner tag, not what that peels to.
            visit(ObjectId::from(*git_tag_target_id(tag)), git_tag_target_type(tag));
            return;
        }
        default:
            return;
    }
}

}  // namespace tarvic::git
