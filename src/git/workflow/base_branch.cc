// Default-branch detection from origin's HEAD and well-known branch names.
#include "git/workflow/base_branch.h"

#include <git2.h>

#include <array>
#include <string_view>

#include "git/repo.h"

namespace tarvic::git::base_branch {
namespace {

// The order is the preference, because each loop in detect_base_branch returns at its first hit:
// with local "trunk" and "develop" and neither of the others, the answer is "trunk".
constexpr std::array<std::string_view, 4> CANDIDATES = {"main", "master", "trunk", "develop"};
constexpr std::string_view ORIGIN_PREFIX = "refs/remotes/origin/";

// Gives the branch name by cutting the prefix off the target, without checking that the branch
// exists: "refs/remotes/origin/release/2" gives "release/2".
std::optional<std::string> origin_head(const Repository& repository) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repository.get(), "refs/remotes/origin/HEAD") < 0) {
        return std::nullopt;
    }
    const ReferencePtr head(raw);
    // A HEAD that is not symbolic holds a commit id and so names no branch; the caller then falls
    // back to the candidates.
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    const char* target = git_reference_symbolic_target(head.get());
    if (target == nullptr) return std::nullopt;
    const std::string_view name(target);
    if (!name.starts_with(ORIGIN_PREFIX)) return std::nullopt;
    return std::string(name.substr(ORIGIN_PREFIX.size()));
}

bool branch_exists(const Repository& repository, const std::string& name, git_branch_t type) {
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, repository.get(), name.c_str(), type) < 0) return false;
    const ReferencePtr found(raw);
    return true;
}

}  // namespace

std::optional<std::string> detect_base_branch(const Repository& repository) {
    if (auto head = origin_head(repository)) return head;
    for (std::string_view candidate : CANDIDATES) {
        if (branch_exists(repository, std::string(candidate), GIT_BRANCH_LOCAL)) {
            return std::string(candidate);
        }
    }
    // Reached only after all four names failed locally, so a local "develop" wins over
    // "origin/main". The lookup needs the "origin/" prefix, but the answer leaves it out, as
    // origin_head does.
    for (std::string_view candidate : CANDIDATES) {
        if (branch_exists(repository, "origin/" + std::string(candidate), GIT_BRANCH_REMOTE)) {
            return std::string(candidate);
        }
    }
    return std::nullopt;
}

std::optional<std::string> detect_base_branch_from_path(const std::filesystem::path& path) {
    auto repository = repo::open(path);
    if (!repository.ok()) return std::nullopt;
    return detect_base_branch(*repository);
}

}  // namespace tarvic::git::base_branch
