// The deleters of the libgit2 owners and the library's one-time initialisation.
#include "git/handles.h"

#include <git2.h>

#include <mutex>

namespace tarvic::git {

void RepositoryDeleter::operator()(git_repository* repository) const {
    git_repository_free(repository);
}

void ReferenceDeleter::operator()(git_reference* reference) const { git_reference_free(reference); }

void ensure_initialized() {
    // Never shut down: handles may still be dropped while the process exits.
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

}  // namespace tarvic::git
