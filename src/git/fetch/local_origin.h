// An origin on a local path (a folder, or a "file://" URL) read through the strict loose reader
// and the checked pack reader (git/fetch/checked_packs.h). libgit2's own local transport opens such
// an origin itself, with libgit2's loose reader, which spins on an object cut short and copies past
// its buffer on a header claiming too few bytes; it also packs every object reachable from any
// of the origin's references on every fetch. Fetches reach a local origin through a transport of
// this program instead (git/fetch/local_transport.h), and a push to one first reads through the
// strict reader what libgit2's push reads there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/errors.h"

struct git_remote_callbacks;

namespace tarvic::git {

class Repository;

}  // namespace tarvic::git

namespace tarvic::git::local_origin {

// Whether libgit2 reaches `url` through its local transport: a "file://" URL, or a folder that
// exists (a relative one looked up from the current directory) written in none of the forms its
// network transports take.
bool is_local(std::string_view url);

// The folder a local origin's URL names, as libgit2 reads it: the path of a URL starting with
// "file:///" or "file://localhost/", percent-decoded; any other URL as it is (a path). None for
// such a URL whose path is empty or starts with "//".
std::optional<std::string> folder_of(std::string_view url);

// A local origin as messages name it: the working directory of the repository its URL names,
// else that repository's git directory (the folder itself where no repository opens there); none
// for an origin that is not local or whose URL names no folder.
std::optional<std::string> shown_folder(std::string_view url);

// Points the callbacks of a fetch, or of a connection made to fetch, at the transport that reads a
// local origin through the strict reader; an origin over HTTP gets libgit2's with the server's
// "shallow" lines taken out (git/fetch/shallow_origin.h), any other libgit2's for its URL.
void install_fetch_transport(git_remote_callbacks& callbacks);

// Before `branch` is pushed to the remote `remote_name` where that remote is a local origin: reads
// through the strict reader what libgit2's push reads there with its own reader (the objects the
// origin's tags name and what they peel to, as its references are listed; the header of the
// branch's tip where the origin holds it already). A failed read fails as the push would have; a
// remote elsewhere, or an origin that does not open (the push reports that), passes.
Result<void, GitRemoteError> check_push(const Repository& repository, std::string_view remote_name,
                                        std::string_view branch);

}  // namespace tarvic::git::local_origin
