// Every repository handle reads loose objects through the strict reader (git/loose_object.h),
// installed into libgit2's object database ahead of libgit2's own loose reader, which spins on a
// file cut short and copies past its buffer on a header claiming too few bytes.
#pragma once

#include <filesystem>

struct git_repository;

namespace tarvic::git {

// libgit2's git_repository_open_ext, the strict loose reader then installed: the one way a
// repository handle is made. Returns libgit2's code (0 on success); `*out` owns the handle.
int open_repository_handle(git_repository** out, const std::filesystem::path& path,
                           unsigned int flags);

// The same, a damaged object's text naming `named` in place of the handle's own folder: for a
// handle on a worktree that does not stay when the object cannot be read.
int open_repository_handle(git_repository** out, const std::filesystem::path& path,
                           unsigned int flags, const std::filesystem::path& named);

}  // namespace tarvic::git
