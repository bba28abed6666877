// The files two answers read from a directory's repository depend on: the current branch and the
// configured user name; and the attributes files outside the working tree. A cache of such an
// answer compares their metadata to tell whether it still holds. Files that do not exist yet are
// listed too, as their appearing changes the answer.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <vector>

struct git_config;
struct git_repository;

namespace tarvic::git::inputs {

// What repo::get_current_branch_name of the repository found from `dir` reads: the places the
// repository is looked for, HEAD, the reference it names (loose and packed) and the branch of a
// rebase in progress.
std::vector<std::filesystem::path> current_branch_inputs(const std::filesystem::path& dir);

// What user_name::configured_user_name(dir) reads: the places the repository is looked for, its
// configuration files, the user's and the system's, and the files they include.
std::vector<std::filesystem::path> user_name_inputs(const std::filesystem::path& dir);

// The attributes files libgit2 reads besides those of the working tree and the index: the
// repository's (info/attributes in its folder and in the common one), the user's where
// core.attributesFile is not set (where git looks for it) and the system's (libgit2's search
// path). Listed whether they exist or not.
std::vector<std::filesystem::path> attributes_files(git_repository* repository);

// Whether one of attributes_files(repository) is there; one that cannot be looked at counts.
bool attributes_file_present(git_repository* repository);

// Whether `config` turns libgit2's line-ending conversion on (core.autocrlf other than false) or
// sets any of `names`; yes where it cannot tell.
bool config_asks(git_config* config, std::initializer_list<const char*> names);

}  // namespace tarvic::git::inputs
