// Owners of libgit2 objects: unique pointers whose deleters free them, declared without the
// libgit2 header so that only the .cc files that call libgit2 include it.
#pragma once

#include <memory>

struct git_repository;
struct git_reference;

namespace tarvic::git {

struct RepositoryDeleter {
    void operator()(git_repository* repository) const;
};
struct ReferenceDeleter {
    void operator()(git_reference* reference) const;
};

using RepositoryPtr = std::unique_ptr<git_repository, RepositoryDeleter>;
using ReferencePtr = std::unique_ptr<git_reference, ReferenceDeleter>;

// Initialises libgit2 once per process; every entry point that calls libgit2 calls this first.
void ensure_initialized();

}  // namespace tarvic::git
