// Every repository handle reads loose objects through the strict reader
// (git/objects/loose_object.h), installed into libgit2's object database ahead of libgit2's own
// loose reader, which spins on a file cut short and copies past its buffer on a header claiming too
// few bytes. An object a walk finds missing is named as a damaged one is.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/errors.h"

struct git_odb;
struct git_odb_backend;
struct git_repository;

namespace tarvic::git {

// How a handle reads the commits a shallow clone's history stops at: as git reads them, without
// parents (git/objects/shallow_commits.h); or as they are stored, for a handle on an origin whose
// objects are copied elsewhere.
enum class ShallowCommits { AsGitReadsThem, AsStored };

// libgit2's git_repository_open_ext, the strict loose reader then installed: the one way a
// repository handle is made. Returns libgit2's code (0 on success); `*out` owns the handle.
int open_repository_handle(git_repository** out, const std::filesystem::path& path,
                           unsigned int flags,
                           ShallowCommits shallow = ShallowCommits::AsGitReadsThem);

// The same, a damaged object's text naming `named` in place of the handle's own folder: for a
// handle on a worktree that does not stay when the object cannot be read.
int open_repository_handle(git_repository** out, const std::filesystem::path& path,
                           unsigned int flags, const std::filesystem::path& named);

// The name a damaged object's text gives `repository`: its working directory, else its git
// directory.
std::string damage_name(git_repository* repository);

// The error libgit2 recorded for the failed call that returned `code` in a walk of the
// repository's history (a merge base, a revision walk, a descendant test, a walk of the
// program's own): an object the repository lacks, named by one it holds, is its damage, "object
// {id} is damaged (missing)", told to the damage watch under the repository's name as a damaged
// object's read is, so that no command takes the walk's end for an answer; any other failure as
// libgit2 recorded it.
GitError walk_error(git_repository* repository, int code);

// The objects folder `objects` and the folders its alternates name (and theirs, as deep as
// libgit2 follows them), in the order libgit2 asks them.
std::vector<std::filesystem::path> object_folders(const std::filesystem::path& objects);

// Adds to `odb`, at `priority`, the backend `make` makes for the objects folder `objects`, and one
// for each folder its alternates name (and theirs, as deep as libgit2 follows them) as an
// alternate. `make` returns a backend the object database then owns, or null with libgit2's error
// set. Returns libgit2's code.
int add_for_each_object_folder(
    git_odb* odb, const std::filesystem::path& objects, int priority,
    const std::function<git_odb_backend*(const std::filesystem::path&)>& make);

}  // namespace tarvic::git
