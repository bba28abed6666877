// The mark a checkout that changes the files of a working tree in place keeps in that checkout's
// git directory while it is under way, as git keeps `index.lock` through its own: a command cut
// off half-way leaves it behind, later commands refuse instead of taking the half-changed files
// for the user's work, and the command run again finishes the checkout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::checkout_mark {

// The artifact command a checkout is part of ("sync", "stop-working") and its artifact id.
struct Owner {
    std::string command;
    std::string artifact_id;
    friend bool operator==(const Owner&, const Owner&) = default;
};

enum class Kind {
    // HEAD goes from the branch `from_head` (at `from`) to the branch `head` (at `to`).
    Switch,
    // The checked-out branch `head` moves from `from` to `to`.
    Advance,
    // A rebase of the branch `head` (at `from`) onto `to` starts. One cut off is taken back: none
    // of its commits was made yet.
    Rebase,
};

struct Mark {
    Owner owner;
    Kind kind = Kind::Switch;
    ObjectId from;
    ObjectId to;
    // Full reference names: what HEAD named when the checkout began, and names once it is done.
    std::string from_head;
    std::string head;
    friend bool operator==(const Mark&, const Mark&) = default;
};

// "{git directory}/tarvic-checkout": the checkout's own git directory (a linked worktree's
// administrative folder), where git keeps its index and `index.lock` too.
std::filesystem::path mark_path(const Repository& repository);

// The mark's text, one "key value" line per field, and back. Reading fails with the first line
// that is not one of a mark this program writes.
std::string to_text(const Mark& mark);
Result<Mark, std::string> from_text(std::string_view text);

// The mark the repository's checkout carries; none when it carries none. A mark that cannot be
// read fails with "Cannot read {path}: {reason}".
Result<std::optional<Mark>, std::string> read(const Repository& repository);

// "A tarvic command was cut off while it changed the files of {workdir}; run `{program} artifact
// {command} {id}` again to finish it. Nothing was changed.", `program` as for
// worktree::never_finished_text.
std::string refusal_text(const std::filesystem::path& workdir, const Owner& owner,
                         std::string_view program = "tarvic");

// "{command} of {id} is under way in another process; try again when it ends.": the refusal of a
// command that would change files or references another command of the artifact is changing.
std::string under_way_text(const Owner& owner);

// A checkout under way: its mark is in place (written whole, through a file renamed into place)
// from begin() until done() or take_back().
class Underway {
  public:
    // Writes the mark. Fails with "Cannot mark the checkout of {workdir}: {reason}" before
    // anything changed.
    static Result<Underway, GitError> begin(const Repository& repository, Mark mark);

    // The checkout is whole: the mark goes.
    Result<void, GitError> done();
    // The checkout failed: its files and HEAD go back to where they were, and the mark goes. When
    // that fails too the mark stays, for the command run again to finish.
    void take_back();

  private:
    Underway(const Repository& repository, Mark mark)
        : m_repository(&repository), m_mark(std::move(mark)) {}

    const Repository* m_repository;
    Mark m_mark;
};

// What finishing a cut-off checkout did.
struct Finished {
    // The working directory.
    std::filesystem::path workdir;
    // Tracked paths whose files were changed since the command was cut off, kept as they are.
    std::vector<std::string> kept;
};

// Finishes the checkout the mark describes and removes the mark: a Switch or an Advance is carried
// through to its end (the branch moved, HEAD naming `head`), a Rebase is taken back (its state
// removed, HEAD naming the branch again). A file that holds neither version of the checkout is
// kept as it is and named.
Result<Finished, GitError> finish(const Repository& repository, const Mark& mark);

}  // namespace tarvic::git::checkout_mark
