// The mark a checkout that changes the files of a working tree in place keeps in that checkout's
// git directory while it is under way, as git keeps `index.lock` through its own: a command cut
// off half-way leaves it behind, later commands refuse instead of taking the half-changed files
// for the user's work, and the command run again finishes the checkout.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/reference_move.h"
#include "platform/fd.h"
#include "platform/new_file.h"

struct git_object;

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
    // The steps of the rebase of the branch `head` go on from the commit `from` (HEAD, detached;
    // `from_head` is "HEAD"). Each step is recorded ("step {n} {HEAD's commit}", n as the
    // rebase's `msgnum` file counts it once the step began) before it begins; one cut off is
    // taken back: the files back at the commit HEAD names, and a step whose commit was not made
    // left for the rebase to take again; a finish cut off ("finish") is carried through.
    Step,
};

struct Mark {
    Owner owner;
    Kind kind = Kind::Switch;
    ObjectId from;
    ObjectId to;
    // Full reference names: what HEAD named when the checkout began, and names once it is done.
    std::string from_head;
    std::string head;
    // What the command recorded as it went, after the fields above: "begin" as the mark is made,
    // the record of each checkout it ran (checkout_journal), "index" before it writes the index,
    // and the git locks it took ({file} as lock_files::lock_of names it): "lock {file}" before
    // the call that takes one, "took {file} {identity}" once a call that takes the lock alone
    // returned (lock_files::to_text; again once the lock is written where the command writes it
    // itself), and "unlock {file}" once the lock was let go. Empty in a mark of a build that
    // recorded nothing.
    std::string journal;
    friend bool operator==(const Mark&, const Mark&) = default;
};

// "{git directory}/tarvic-checkout": the checkout's own git directory (a linked worktree's
// administrative folder), where git keeps its index and `index.lock` too.
std::filesystem::path mark_path(const Repository& repository);

// The mark's text, one "key value" line per field, then the journal, and back. Reading fails
// with the first line before the journal that is not one of a mark this program writes.
std::string to_text(const Mark& mark);
Result<Mark, std::string> from_text(std::string_view text);

// A mark as a command finds it.
struct Found {
    Mark mark;
    // The command that made it, or one finishing it, still runs and holds it: the checkout is
    // under way, not cut off.
    bool under_way = false;
};

// The mark the repository's checkout carries; none when it carries none. A mark that cannot be
// read fails with "Cannot read {path}: {reason}".
Result<std::optional<Found>, std::string> find(const Repository& repository);
// find's mark alone.
Result<std::optional<Mark>, std::string> read(const Repository& repository);

// "A tarvic command was cut off while it changed the files of {workdir}; run `{program} artifact
// {command} {id}` again to finish it. Nothing was changed.", `program` as for
// worktree::never_finished_text; for the MCP tool git_rebase_continue, which has no command of
// its own there, "…; run `{program} artifact sync {id}`, or the MCP tool git_rebase_continue
// again, to finish it. Nothing was changed."
std::string refusal_text(const std::filesystem::path& workdir, const Owner& owner,
                         std::string_view program = "tarvic");

// "{command} of {id} is under way in another process; try again when it ends.": the refusal of a
// command that would change files or references another command of the artifact is changing.
std::string under_way_text(const Owner& owner);

// How taking the lock (flock) of a mark's open file went.
enum class Hold {
    // Its command, or one finishing it, still runs and holds it.
    HeldByAnother,
    // Taken by the caller.
    Taken,
    // The mark was removed meanwhile: its command was done with it.
    Gone,
};

// Takes the lock of the mark open at `fd` as `how` asks (LOCK_SH to look at the mark, LOCK_EX to
// take it over), never waiting on the command that holds it exclusively. A look holds it shared
// for a moment only, so taking it over tries again while only looks hold it, calling `pause`
// before each new try, and gives up (HeldByAnother) once `pause` answers false.
Hold hold(int fd, int how, const std::function<bool()>& pause);

// The longest a command waits in all for looks at a mark to let go of it, and the longest pause
// between two tries.
inline constexpr std::chrono::milliseconds HOLD_BOUND{5000};
inline constexpr std::chrono::milliseconds LONGEST_PAUSE{100};

// Moves the reference `name` (a full name) to `to` from `expected` only (without one, only where
// it does not exist yet), as reference_move::move does. Answers libgit2's code: GIT_EMODIFIED
// (GIT_EEXISTS without `expected`) when the reference stands elsewhere, GIT_ELOCKED when someone
// else holds its lock.
int move_reference(const Repository& repository, const std::string& name, const ObjectId& to,
                   const std::optional<ObjectId>& expected, const std::string& message);

// What finishing a cut-off checkout did.
struct Finished {
    // The working directory.
    std::filesystem::path workdir;
    // Tracked paths whose files were changed since the command was cut off, kept as they are.
    std::vector<std::string> kept;
};

struct TakeOver;

// A checkout under way: its mark is in place from begin() until done() or take_back(), and held
// (flock) by this process all the while, so that other commands can tell it from one cut off.
// Going without done() leaves the mark, as a command cut off does.
class MarkedCheckout {
  public:
    // Writes the mark (the text complete and synced, then renamed into place, never over another
    // mark, and its folder synced: a stopped machine leaves it found).
    // Fails before anything changed: while a git lock of the checkout's index, HEAD or either
    // branch exists, with lock_files::held_text as the message; while another command holds a
    // mark there, with its under_way_text; else with "Cannot mark the checkout of {workdir}:
    // {reason}".
    static Result<MarkedCheckout, GitError> begin(const Repository& repository, Mark mark);
    // Takes over the mark of a command that was cut off, for finishing it: none, one whose
    // command still runs, or the mark held from here on.
    static Result<TakeOver, std::string> take_over(const Repository& repository);

    const Mark& mark() const { return m_mark; }
    // The mark's open file, to which the checkouts' records are appended.
    int fd() const;

    // Calls `change`, which takes git's lock of `file` (see lock_files::lock_of) and lets it go
    // within the one call, with the lock recorded in the mark before the call and its release
    // after it returned: a lock the call left, cut off, was only announced, and is named. Answers
    // the call's code, its error libgit2's as usual, but for a lock someone else holds:
    // lock_files::held_text (code -1, no class).
    int locked(std::string_view file, const std::function<int()>& change);
    // checkout_mark::move_reference, the lock recorded in the mark before it is taken, its
    // identity once it is made and again once the new value is written in it, and its release: a
    // command cut off while it held that lock, before or after writing it, leaves one that the
    // command run again can tell for its own. Answers as locked() does.
    int move_reference(const std::string& name, const ObjectId& to,
                       const std::optional<ObjectId>& expected, const std::string& message);
    // reference_move::attach_head (HEAD made to name `branch`), its lock recorded as
    // move_reference() records a reference's, so that a command cut off at its rename leaves one
    // the command run again can tell for its own. Answers as locked() does.
    int attach_head(const std::string& branch, const std::string& message);
    // Takes git's lock of the checkout's index (held_index), recorded in the mark before it is
    // made and with its identity once it is, and holds it until done() or the end of the
    // process: a checkout cut off while it holds it leaves a lock that plain git refuses to work
    // beside and that the command run again can tell for its own. Held already (taken here, or
    // taken over by take_over_own_locks()), nothing is done. Answers as locked() does.
    int hold_index();
    // Checks the tree of the commit out with the strategy, recording the files it writes, with
    // the index's lock held from before the first file changes, and writes the index. Answers
    // libgit2's code; the lock stays held, for what moves the branch or HEAD and then done(), or
    // for take_back().
    int check_out(const git_object* commit, unsigned int strategy);
    // Calls `change`, a call of libgit2 that takes the index's lock itself and, told not to write
    // the index, leaves what it checked out in the repository's index in memory (a rebase's step:
    // git_rebase_next with GIT_CHECKOUT_DONT_WRITE_INDEX among its checkout options), with the
    // index's lock held by this command all the while (hold_index()): libgit2 is given a stand-in
    // index to lock (held_index::stand_in). What the call left is then put in place of the index
    // under the held lock (held_index::put_in_place) and the lock goes, as libgit2's would have.
    // Where the call fails the lock stays, for take_back(). Answers libgit2's code.
    int with_held_index(const std::function<int()>& change);
    // Writes the repository's index as it is in memory through the lock hold_index() takes. The
    // lock stays until done(): the checkout is whole only once the branch or HEAD it moves has
    // moved too, and until then plain git must not record the files as a change of the old one.
    int write_index();
    // Records that step `number` of a rebase begins at HEAD's commit `head` (Kind::Step).
    Result<void, std::error_code> step(std::size_t number, const ObjectId& head);
    // Records that the rebase's finish begins (Kind::Step): one cut off is carried through.
    Result<void, std::error_code> finishing_rebase();

    // Before finish(): takes over each git lock the mark records as taken and not let go whose
    // file still has the identity recorded when it was taken (the maker's hold is free, as this
    // command holds the mark): the index's is kept and held from here on, as hold_index() holds
    // it, so that no moment passes without it while the checkout is unfinished (the mark goes on
    // naming it, for a run after this one cut off too); any other is removed, recording that it
    // went. Answers lock_files::held_text for a lock of the checkout's index, HEAD or either branch
    // that is left and not held (one only announced, or one whose identity differs, may be a
    // running git's): then nothing may change.
    std::optional<std::string> take_over_own_locks();

    // Whether the command recorded that it changed nothing: it took the index's lock at most, and
    // never began a checkout, wrote the index, took another git lock, or began a rebase's step or
    // finish. False for a mark without a journal, whose command's doings are not known.
    bool changed_nothing() const;

    // The checkout is whole: the index's lock goes, then the mark, then the hold.
    Result<void, GitError> done();
    // The checkout failed: its files and HEAD go back to where they were (a rebase's step as
    // finish() takes it back), and the lock and the mark go. When that fails too they stay, for
    // the command run again to finish. A checkout that failed before it changed its first file
    // (its record begins at libgit2's first report, which comes before it touches one) or the
    // index is not settled: what it did besides (a rebase's state, HEAD detached, a step counted)
    // is undone, and the lock and the mark go, so that a failure that is no cut leaves neither.
    void take_back();
    // Finishes the checkout of a mark taken over: the git locks take_over_own_locks() tells for its
    // own are taken over, the index's lock held (taken now where none was left) before a file is
    // read, then a Switch or an Advance is carried through to its end (the branch moved, HEAD
    // naming `head`), a Rebase is taken back (its state removed, HEAD naming the branch again),
    // so is a rebase's Step, and the lock and then the mark go. Only the file a checkout was
    // writing when it was cut off is taken for its work while it holds the start of that version;
    // any other file that holds neither version of the checkout is kept as it is and named. Any
    // other git lock fails it before anything changed, with lock_files::held_text as the message.
    Result<Finished, GitError> finish();
    // Finishes the checkout of a rebase's step (Kind::Step) taken over by the rebase's abort: as
    // finish() does, but the files are only brought to the commit HEAD names (the last step's, or
    // the branch's tip once a finish moved HEAD there), and the rebase's state, HEAD and its branch
    // stay as they are, for the abort to take the whole rebase back; a finish the command was
    // cut off in is not carried through. Fails, nothing changed, for a mark of any other kind.
    Result<Finished, GitError> finish_for_abort();

  private:
    MarkedCheckout(const Repository& repository, Mark mark)
        : m_repository(&repository), m_mark(std::move(mark)) {}

    // Appends a line to the mark.
    Result<void, std::error_code> record(std::string_view line);
    // Appends a line to the mark; libgit2's code, its error set where the line could not be
    // written.
    int note(std::string_view line);
    // Records the identity of git's lock of `file` as it is now, for one this command made itself
    // and holds; nothing is recorded when no lock is there.
    void took(std::string_view file);
    // Calls `change`, which makes git's lock of `file` itself and tells the lock's identity each
    // time it changed it, as locked() does, recording each identity it is told.
    int recording(std::string_view file,
                  const std::function<int(const reference_move::Taken&)>& change);
    // Calls `write`, which writes the index, once the mark records that it does.
    int writing_index(const std::function<int()>& write);
    // Records that the lock of `file` is about to be taken; libgit2's code, its error set.
    int announce(std::string_view file);
    // Records that the lock of `file` was let go after the call that answered `code`, which it
    // answers, but lock_files::held_text for a lock someone else holds.
    int let_go(std::string_view file, int code);
    // Lets go of the index's lock hold_index() took, recording that it went; 0 when none is held.
    int let_go_index();
    // take_back() of a checkout that changed no file: what it did besides is undone.
    Result<void, GitError> undo_unwritten(std::string_view recorded);
    // What the command recorded so far, read again from the mark.
    Result<std::string, GitError> journal() const;
    Result<std::vector<std::string>, GitError> go_back();
    Result<std::vector<std::string>, GitError> go_forward();
    Result<std::vector<std::string>, GitError> go_step_back();
    // The files of a rebase's step brought to the commit HEAD names, as the step's record in
    // `recorded` tells what its checkout wrote; the kept paths.
    Result<std::vector<std::string>, GitError> settle_step(std::string_view recorded);
    Result<void, GitError> finish_rebase(const ObjectId& final);

    const Repository* m_repository;
    Mark m_mark;
    // The mark this command made, or the one it took over.
    std::optional<platform::NewFile> m_made;
    platform::Fd m_taken_over;
    // hold_index() took the index's lock, or take_over_own_locks() took it over, and it was not let
    // go since.
    bool m_index_held = false;
    // write_index() was called: the index may have changed even where no file did.
    bool m_index_written = false;
};

// What taking over a mark found: the mark taken over, the mark of a command still running, or
// neither when there is no mark.
struct TakeOver {
    // The mark taken over: the command that made it was cut off.
    std::optional<MarkedCheckout> taken;
    // The mark of a command that still runs.
    std::optional<Mark> running;
};

}  // namespace tarvic::git::checkout_mark
