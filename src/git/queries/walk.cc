// Revision walks on libgit2's walker.
#include "git/queries/walk.h"

#include <git2.h>

#include "git/objects/loose_backend.h"
#include "git/repo.h"

namespace tarvic::git::walk {
namespace {

// Walks the commits reachable from one start, either handing each id to a callback or only
// counting them. Both functions get their walker here, push the start and step until libgit2
// returns a nonzero code; they differ in that one reports errors and the other folds them into its
// count.
Result<RevwalkPtr, GitError> new_walker(const Repository& repository) {
    git_revwalk* raw = nullptr;
    const int code = git_revwalk_new(&raw, repository.get());
    if (code < 0) return err(last_error(code));
    return RevwalkPtr(raw);
}

}  // namespace

Result<void, GitError> each(const Repository& repository, const ObjectId& start,
                            const std::function<void(const ObjectId&)>& visit) {
    const RevwalkPtr walker = TRY(new_walker(repository));
    git_oid oid;
    start.to(oid);
    int code = git_revwalk_push(walker.get(), &oid);
    if (code < 0) return err(last_error(code));
    while ((code = git_revwalk_next(&oid, walker.get())) == 0) visit(ObjectId::from(oid));
    // The loop ends on any nonzero code, and GIT_ITEROVER alone means that the walk is complete.
    if (code != GIT_ITEROVER) return err(walk_error(repository.get(), code));
    return Ok{};
}

std::size_t count_lenient(const Repository& repository, const ObjectId& start) {
    auto walker = new_walker(repository);
    if (!walker.ok()) return 0;
    git_oid oid;
    start.to(oid);
    (void)git_revwalk_push(walker->get(), &oid);
    std::size_t count = 0;
    int code = 0;
    while ((code = git_revwalk_next(&oid, walker->get())) == 0) ++count;
    // An error counts as one item: three commits followed by a failed read give 4.
    if (code != GIT_ITEROVER) ++count;
    return count;
}

}  // namespace tarvic::git::walk
