// Commit and tree lookups by id.
#include "git/objects.h"

#include <git2.h>

#include "git/errors.h"
#include "git/repo.h"

namespace tarvic::git::objects {

// Looks up a commit, or the tree of one, through libgit2 and turns a negative return code into the
// error's text. Raw pointers are wrapped in owning ones only after the call succeeded.
std::string failure_text(int code) { return last_error(code).text(); }

Result<CommitPtr, std::string> commit(const Repository& repository, const ObjectId& id) {
    git_oid oid;
    id.to(oid);
    git_commit* raw = nullptr;
    const int code = git_commit_lookup(&raw, repository.get(), &oid);
    if (code < 0) return err(failure_text(code));
    return CommitPtr(raw);
}

Result<TreePtr, std::string> commit_tree(const Repository& repository, const ObjectId& id) {
    // A failed commit lookup returns its own text from here; `found` keeps the commit alive while
    // its tree is read.
    const CommitPtr found = TRY(commit(repository, id));
    git_tree* tree = nullptr;
    const int code = git_commit_tree(&tree, found.get());
    if (code < 0) return err(failure_text(code));
    return TreePtr(tree);
}

}  // namespace tarvic::git::objects
