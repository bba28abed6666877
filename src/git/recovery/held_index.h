// git's lock of an index ("index.lock" beside it) held by this program for as long as a checkout
// changes the files the index describes and moves the branch or HEAD, as git holds it through its
// own checkout: a git command meanwhile, or after the command was cut off, is refused ("Unable to
// create '…/index.lock': File exists") rather than record the half-changed files. libgit2 writes
// an index only under a lock it takes itself, so the index is written to a file of its own beside
// it and renamed over it.
#pragma once

#include <filesystem>
#include <functional>

#include "git/handles.h"

struct git_index;

namespace tarvic::git::held_index {

// "{index}.lock", made exclusively as git makes it. Answers 0; GIT_ELOCKED where it exists, with
// libgit2's text ("failed to lock file '{lock}' for writing"); GIT_ERROR on any other failure,
// its error set.
int take(const std::filesystem::path& index_file);

// Writes `index` as it is in memory (its entries with their stat data and flags, its resolve-undo
// and name entries, its version) while the lock take() made is held: the file at `index_file`
// copied beside it, each entry that differs put in (which keeps the trees git cached for the
// folders where nothing changed), `adjust` called on the copy when given, the copy written and
// renamed over `index_file`, so that a reader meets the old index or the new one whole. An entry
// whose stat data is no older than the index file is written with a size of 0, as git and
// libgit2 write an entry the file may have changed under within the clock's tick, unless the
// checkout just wrote its file. The file keeps the permission bits the index had (libgit2 writes
// with the umask's). The lock stays. Answers libgit2's code, its error set.
int write(git_index* index, const std::filesystem::path& index_file,
          const std::function<int(git_index*)>& adjust = {});

// An index read from a copy of the index file beside it (where write() makes its copy, the file's
// modification time kept, none made where there is no index file), for a call of libgit2 that
// makes the index's lock itself and would meet the one held here: libgit2's rebase step makes it
// even where told not to write the index. Given to the repository as its index for that call,
// the copy is what libgit2 locks. Answers libgit2's code, its error set.
int stand_in(IndexPtr& index, const std::filesystem::path& index_file);

// Writes the stand-in as it is in memory, as libgit2 writes an index (while it is the repository's
// index, as libgit2 writes the repository's), and renames it over `index_file`, which keeps its
// permission bits: what the call given the stand-in left, whole, where the index was. The lock
// stays. Answers libgit2's code, its error set.
int put_in_place(git_index* stand_in, const std::filesystem::path& index_file);

// Removes the lock, and first what a write() or stand_in() cut off left beside the index; 0 also
// where the lock is gone already, else GIT_ERROR with its error set.
int let_go(const std::filesystem::path& index_file);

}  // namespace tarvic::git::held_index
