// The repository's default branch, guessed when the user names no base for an artifact branch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::base_branch {

// The first that answers: the target of "refs/remotes/origin/HEAD" below "refs/remotes/origin/";
// the first of "main", "master", "trunk", "develop" that is a local branch; the first of them
// that origin has. None when nothing answers.
std::optional<std::string> detect_base_branch(const Repository& repository);

// The same for the repository at the path; none when it does not open.
std::optional<std::string> detect_base_branch_from_path(const std::filesystem::path& path);

}  // namespace tarvic::git::base_branch
