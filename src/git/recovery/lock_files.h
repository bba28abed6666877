// git's lock files ("index.lock", "HEAD.lock", "refs/heads/x.lock"): git makes one beside the
// file it is about to change and renames it over that file when done, so one that exists means a
// git command is changing that file now, or one was cut off while it did. Nothing tells the two
// apart, so a command that finds one it did not take itself names it and leaves it to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/errors.h"
#include "platform/fd.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::lock_files {

// "{lock} exists: a git command is running in {repository}, or one was cut off. If none is
// running, remove {lock} and run the command again."
std::string held_text(const std::filesystem::path& lock, const std::filesystem::path& repository);
// Whether a message is held_text's.
bool is_held_text(std::string_view text);

// The lock git takes to change `file`: "index", "HEAD" or "FETCH_HEAD" (the repository's own,
// beside them in its git directory), a reference's full name or "packed-refs" (in the common git
// directory).
std::filesystem::path lock_of(const Repository& repository, std::string_view file);

// What tells a lock file from another one made at the same path later: its device and inode, and
// its change time, as a file made after the first one was removed may be given its inode again
// but not the moment it last changed. Any write to the file changes the change time too.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of the file at the path (not followed when it is a link); none when nothing is
// there.
std::optional<Identity> identity_of(const std::filesystem::path& path);
// The identity of the open file; none when it cannot be read.
std::optional<Identity> identity_of(int fd);

// Makes the lock file `lock` exclusively, as git makes one, open for writing in `fd`. Answers 0;
// GIT_ELOCKED where it exists, with libgit2's text ("failed to lock file '{lock}' for writing");
// GIT_ERROR on any other failure, its error set.
int make(const std::filesystem::path& lock, platform::Fd& fd);

// "{device} {inode} {seconds}.{nanoseconds}", and back; reading fails (none) on anything else.
std::string to_text(const Identity& identity);
std::optional<Identity> identity_from_text(std::string_view text);

// The lines a command's record holds of the git locks it takes ({file} as lock_of names it):
// "lock {file}" before the call that takes one, "took {file} {identity}" once that call took it
// alone (again each time the command changes the lock, such as by writing it: the last one
// counts), "unlock {file}" once it was let go.
std::string lock_line(std::string_view file);
std::string took_line(std::string_view file, const Identity& identity);
std::string unlock_line(std::string_view file);

// Whether the line is one of those three lines on the lock of `file`.
bool is_line_of(std::string_view line, std::string_view file);

// A lock a record names as taken and not let go, with its identity when one was recorded.
struct Recorded {
    std::string file;
    std::optional<Identity> identity;
};

// The locks the record's lines name as taken and not let go, in the order they were taken; other
// lines, and an unfinished last one, are skipped.
std::vector<Recorded> held_in(std::string_view record);

// The lock file of the repository's index, HEAD, or one of the references (full names, such as
// "refs/heads/artifact/X"), in that order: the first that exists; none when none does. The
// index's is passed over where `index_held`: the caller holds it itself. References live in the
// common git directory, shared by every worktree; index and HEAD in the repository's own.
std::optional<std::filesystem::path> first_held(const Repository& repository,
                                                std::span<const std::string> references,
                                                bool index_held = false);

// The lock file of one of the references that exists first; none when none does. A reference is
// a full name, or "packed-refs" for git's file of packed references (which deleting a packed
// reference rewrites), or any other file as lock_of names it ("index", "HEAD").
std::optional<std::filesystem::path> first_held_reference(const Repository& repository,
                                                          std::span<const std::string> references);

// held_text for the first lock first_held finds, {repository} the working directory (the git
// directory of a bare repository); none when none is held.
std::optional<std::string> held_refusal(const Repository& repository,
                                        std::span<const std::string> references,
                                        bool index_held = false);

// held_text for the first lock first_held_reference finds, {repository} as for held_refusal;
// none when none is held.
std::optional<std::string> held_reference_refusal(const Repository& repository,
                                                  std::span<const std::string> references);

// held_text for a lock file deleting the local branch (a short name, "artifact/X") would take:
// the branch's own, packed-refs' while the branch is packed, and the configuration's while it has
// entries "branch.{branch}.*" (the deletion removes them); none when none is held or there is no
// such branch.
std::optional<std::string> deletion_refusal(const Repository& repository, std::string_view branch);

// held_text for the lock file a libgit2 message "failed to lock file '{lock}' …" names, while
// that file exists (libgit2 gives the message with codes other than GIT_ELOCKED too, such as for
// the configuration's lock); none for any other message.
std::optional<std::string> lock_failure_text(const Repository& repository,
                                             std::string_view message);
// The same for a lock file of another repository (a local origin's, met by a push), {repository}
// the folder `repository` names as messages show it.
std::optional<std::string> lock_failure_text(const std::filesystem::path& repository,
                                             std::string_view message);

// The text of a failed libgit2 call of the repository: held_text for the lock file libgit2 found
// taken (GIT_ELOCKED, a lock made after the command looked, or lock_failure_text's message
// whatever its code), else the error's own text.
std::string failure_text(const Repository& repository, const GitError& error);
// The same with `context` before the error's own text: held_text stands alone.
std::string failure_text(const Repository& repository, const GitError& error,
                         std::string_view context);

}  // namespace tarvic::git::lock_files
