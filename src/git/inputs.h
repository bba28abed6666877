// The files two answers read from a directory's repository depend on: the current branch and the
// configured user name. A cache of such an answer compares their metadata to tell whether it
// still holds. Files that do not exist yet are listed too, as their appearing changes the answer.
#pragma once

#include <filesystem>
#include <vector>

namespace tarvic::git::inputs {

// What repo::get_current_branch_name of the repository found from `dir` reads: the places the
// repository is looked for, HEAD, the reference it names (loose and packed) and the branch of a
// rebase in progress.
std::vector<std::filesystem::path> current_branch_inputs(const std::filesystem::path& dir);

// What user_name::configured_user_name(dir) reads: the places the repository is looked for, its
// configuration files, the user's and the system's, and the files they include.
std::vector<std::filesystem::path> user_name_inputs(const std::filesystem::path& dir);

}  // namespace tarvic::git::inputs
