// Rebases through libgit2's rebase API, one operation at a time.
#include "git/workflow/rebase.h"

#include <git2.h>

#include <functional>
#include <sstream>
#include <vector>

#include "base/unicode.h"
#include "git/recovery/artifact_lock.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/checkout_mark.h"
#include "git/recovery/lock_files.h"
#include "git/recovery/rebase_reflog.h"
#include "git/recovery/reference_move.h"
#include "git/repo.h"
#include "git/workflow/rebase_state.h"
#include "git/workflow/uncommitted.h"
#include "platform/io.h"

namespace tarvic::git {

template <>
void GitFree<git_rebase>::operator()(git_rebase* object) const {
    git_rebase_free(object);
}

std::string RebaseError::text() const {
    switch (m_kind) {
        case Kind::NoRebaseInProgress:
            return "No rebase is currently in progress.";
        case Kind::StartedOutside:
            return "This rebase was started outside of Tarvic. Please finish it in the terminal "
                   "with `git rebase --continue` or `git rebase --abort`.";
        case Kind::ConflictsRemain:
            return "Conflicts remain \u2014 resolve all conflicts before continuing.";
        case Kind::Message:
            return m_text;
    }
    return m_text;
}

}  // namespace tarvic::git

namespace tarvic::git::rebase {
namespace {

namespace stdfs = std::filesystem;

// The summary of the commit an operation replays.
std::optional<std::string> operation_summary(const Repository& repository,
                                             const git_rebase_operation& operation) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repository.get(), &operation.id) < 0) return std::nullopt;
    const CommitPtr commit(raw);
    const char* summary = git_commit_summary(commit.get());
    if (summary == nullptr || *summary == '\0') return std::string("(no message)");
    return std::string(summary);
}

Result<IndexPtr, GitError> open_index(const Repository& repository) {
    git_index* raw = nullptr;
    const int code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(last_error(code));
    return IndexPtr(raw);
}

// The paths of the index's conflicts: our side's, else their side's, else the ancestor's.
Result<std::vector<std::string>, RebaseError> conflicted_paths(git_index* index) {
    git_index_conflict_iterator* raw = nullptr;
    int code = git_index_conflict_iterator_new(&raw, index);
    if (code < 0) {
        return err(RebaseError::message("Failed to read conflicts: " + last_error(code).text()));
    }
    const std::unique_ptr<git_index_conflict_iterator, void (*)(git_index_conflict_iterator*)>
        iterator(raw, git_index_conflict_iterator_free);
    std::vector<std::string> paths;
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    while ((code = git_index_conflict_next(&ancestor, &ours, &theirs, iterator.get())) == 0) {
        for (const git_index_entry* side : {ours, theirs, ancestor}) {
            if (side != nullptr && side->path != nullptr) {
                paths.emplace_back(side->path);
                break;
            }
        }
    }
    if (code != GIT_ITEROVER) {
        return err(RebaseError::message("Failed to read conflicts: " + last_error(code).text()));
    }
    return paths;
}

bool exists_on_disk(const stdfs::path& path) {
    std::error_code ignored;
    return stdfs::exists(stdfs::symlink_status(path, ignored));
}

// Whether the file still holds a conflict as the merge wrote it: a line starting "<<<<<<<" and a
// later one starting ">>>>>>>".
bool has_conflict_markers(const stdfs::path& path) {
    auto text = platform::read_file(path);
    std::istringstream in(text.ok() ? std::move(*text) : std::string());
    std::string line;
    bool opened = false;
    while (std::getline(in, line)) {
        if (line.starts_with("<<<<<<<")) opened = true;
        if (opened && line.starts_with(">>>>>>>")) return true;
    }
    return false;
}

// Stages each resolved path as it now is on disk, or removes it from the index when it is gone.
Result<void, RebaseError> stage_resolved(git_index* index, const stdfs::path& workdir,
                                         const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!unicode::is_valid_utf8(path)) {
            return err(RebaseError::message("Conflicted path is not valid UTF-8"));
        }
        if (exists_on_disk(workdir / path)) {
            // A file still carrying conflict markers is not resolved: it stays conflicted.
            if (has_conflict_markers(workdir / path)) continue;
            const int code = git_index_add_bypath(index, path.c_str());
            if (code < 0) {
                return err(RebaseError::message("Failed to stage resolved file '" + path +
                                                "': " + last_error(code).text()));
            }
        } else {
            const int code = git_index_remove_bypath(index, path.c_str());
            if (code < 0) {
                return err(RebaseError::message("Failed to remove '" + path +
                                                "' from index: " + last_error(code).text()));
            }
        }
    }
    return Ok{};
}

// Stages every modified, deleted or retyped tracked file of the working tree; failures are
// dropped. Untracked files are never taken: they are not part of the replayed commit, and once
// in it an abort would delete them from the working tree.
Result<void, RebaseError> stage_tracked_changes(const Repository& repository, git_index* index,
                                                const stdfs::path& workdir) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = 0;  // neither untracked nor ignored files are listed
    git_status_list* raw = nullptr;
    const int code = git_status_list_new(&raw, repository.get(), &options);
    if (code < 0) {
        return err(RebaseError::message("Failed to read working directory status: " +
                                        last_error(code).text()));
    }
    const std::unique_ptr<git_status_list, void (*)(git_status_list*)> list(raw,
                                                                            git_status_list_free);
    constexpr unsigned WORKTREE_CHANGES =
        GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE;
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (entry == nullptr || (entry->status & WORKTREE_CHANGES) == 0) continue;
        const git_diff_delta* delta = entry->index_to_workdir;
        const char* path = delta == nullptr                  ? nullptr
                           : delta->new_file.path != nullptr ? delta->new_file.path
                                                             : delta->old_file.path;
        if (path == nullptr) continue;
        if (exists_on_disk(workdir / path)) {
            git_index_add_bypath(index, path);
        } else {
            git_index_remove_bypath(index, path);
        }
    }
    return Ok{};
}

Result<void, RebaseError> write_index(const Repository& repository, git_index* index,
                                      std::string_view failure) {
    const int code = repo::keeping_index_mode(repo::index_file(repository),
                                              [&] { return git_index_write(index); });
    if (code < 0) {
        return err(RebaseError::message(std::string(failure) +
                                        lock_files::failure_text(repository, last_error(code))));
    }
    return Ok{};
}

// Refuses while git's lock file of the index, HEAD or the branch being rebased is there: continuing
// or aborting takes no mark, so a lock met may be a running git command's, and the steps would
// stop on it half-way.
Result<void, RebaseError> refuse_held_lock(const Repository& repository) {
    std::vector<std::string> references;
    if (auto branch = repo::get_current_branch_name(repository); branch.ok()) {
        references.push_back("refs/heads/" + *branch);
    }
    if (auto held = lock_files::held_refusal(repository, references)) {
        return err(RebaseError::message(std::move(*held)));
    }
    return Ok{};
}

SignaturePtr committer_or_fallback(const Repository& repository) {
    git_signature* raw = nullptr;
    if (git_signature_default(&raw, repository.get()) == 0) return SignaturePtr(raw);
    const std::string name(FALLBACK_COMMITTER_NAME);
    const std::string email(FALLBACK_COMMITTER_EMAIL);
    if (git_signature_now(&raw, name.c_str(), email.c_str()) < 0) return SignaturePtr();
    return SignaturePtr(raw);
}

Result<Repository, RebaseError> open_for_rebase(const stdfs::path& repo_path) {
    auto repository = repo::open(repo_path);
    if (!repository.ok()) return err(RebaseError::message(repository.error().text()));
    return std::move(repository).value();
}

}  // namespace

RebaseError map_rebase_open_err(GitError error) {
    const std::string text = error.text();
    if (text.find("interactive rebase") != std::string::npos ||
        text.find("not supported") != std::string::npos) {
        return RebaseError::started_outside();
    }
    return RebaseError::message("Failed to open rebase: " + text);
}

Result<RebasePtr, RebaseError> open_rebase(const Repository& repository) {
    git_rebase_options options;
    git_rebase_options_init(&options, GIT_REBASE_OPTIONS_VERSION);
    git_rebase* raw = nullptr;
    const int code = git_rebase_open(&raw, repository.get(), &options);
    if (code < 0) return err(map_rebase_open_err(last_error(code)));
    return RebasePtr(raw);
}

namespace {

// What a marked drive records its steps in: the mark, and the recorder the rebase's checkouts
// were given when it was opened.
struct Marking {
    checkout_mark::MarkedCheckout& underway;
    checkout_journal::Recorder& recorder;
};

// Calls `change` with git's lock of `file` recorded in the mark, when there is one.
int locked(Marking* marking, std::string_view file, const std::function<int()>& change) {
    return marking != nullptr ? marking->underway.locked(file, change) : change();
}

// The commit HEAD names; none where it names none.
std::optional<ObjectId> head_commit(const Repository& repository) {
    git_oid id;
    if (git_reference_name_to_id(&id, repository.get(), "HEAD") < 0) return std::nullopt;
    return ObjectId::from(id);
}

// Aborts the rebase as libgit2 does (HEAD naming the branch again, at the commit the rebase took
// it up from, the files checked out with force), the branch's reflog left as the rebase found it:
// the entries a finish cut off wrote there go first (for a move made or not), then those the
// abort wrote taking the move back. An abort after a cut ends as one without it.
int abort_rebase(const Repository& repository, git_rebase* rebase) {
    const std::string branch = rebase_state::rebased_branch(repository);
    const auto before = rebase_reflog::entries_before_finish(repository);
    if (before) {
        if (const int code = rebase_reflog::keep_oldest(repository, branch, *before); code < 0) {
            return code;
        }
    }
    const int code = repo::keeping_index_mode(repo::index_file(repository),
                                              [&] { return git_rebase_abort(rebase); });
    if (code < 0 || !before) return code;
    return rebase_reflog::keep_oldest(repository, branch, *before);
}

// Takes the rebase's next operation: its step recorded first, as the rebase's `msgnum` will
// count it, with HEAD's commit, and the index's lock, which the step holds through its checkout.
int next_step(git_rebase_operation** operation, git_rebase* rebase, const Repository& repository,
              Marking* marking) {
    if (marking == nullptr) {
        // The step's checkout writes the index anew.
        return repo::keeping_index_mode(repo::index_file(repository),
                                        [&] { return git_rebase_next(operation, rebase); });
    }
    const std::size_t current = git_rebase_operation_current(rebase);
    const std::size_t next = current == GIT_REBASE_NO_OPERATION ? 0 : current + 1;
    // None left: libgit2 answers so and touches nothing.
    if (next >= git_rebase_operation_entrycount(rebase)) return GIT_ITEROVER;
    const auto head = head_commit(repository);
    if (!head) return GIT_ERROR;
    if (auto recorded = marking->underway.step(next + 1, *head); !recorded.ok()) {
        const std::string text = "Cannot record the rebase's step: " + recorded.error().message();
        git_error_set_str(GIT_ERROR_OS, text.c_str());
        return GIT_ERROR;
    }
    marking->recorder.restart();
    // libgit2's step makes the index's lock itself, writes the files, then the index through that
    // lock. Told not to write it (the rebase's checkout options), it still makes the lock: the
    // step is given a stand-in index to lock while the command holds the index's own from before
    // the first file changes, and writes what the step left once it is done.
    return marking->underway.with_held_index([&] { return git_rebase_next(operation, rebase); });
}

// The branch the rebase took up, when it took one up: its state names "detached HEAD" otherwise.
std::optional<std::string> taken_up_branch(git_rebase* rebase) {
    const char* name = git_rebase_orig_head_name(rebase);
    if (name == nullptr || !std::string_view(name).starts_with("refs/heads/")) return std::nullopt;
    return std::string(name);
}

// Finishes the rebase as libgit2's finish does: the branch moved from where the rebase took it up
// to HEAD's commit, HEAD made to name it, each logged as libgit2 logs them, the notes of the
// rebased commits copied where git is asked to, and the rebase's state removed. The moves go
// through locks this program makes and writes: under a mark each is recorded as written, so that
// a command cut off at its rename leaves one that the command run again takes over, and the
// branch's log names the move only once it is made. Answers libgit2's code.
int finish_on_disk(const Repository& repository, git_rebase* rebase, const std::string& branch,
                   Marking* marking) {
    const auto final = head_commit(repository);
    if (!final) return GIT_ERROR;
    const ObjectId taken_up = ObjectId::from(*git_rebase_orig_head_id(rebase));
    const std::string moved =
        rebase_reflog::finished_entry(branch, ObjectId::from(*git_rebase_onto_id(rebase)));
    int code = marking != nullptr
                   ? marking->underway.move_reference(branch, *final, taken_up, moved)
                   : checkout_mark::move_reference(repository, branch, *final, taken_up, moved);
    if (code < 0) return code;
    const std::string returning = rebase_reflog::returning_entry(branch);
    code = marking != nullptr ? marking->underway.attach_head(branch, returning)
                              : reference_move::attach_head(repository, branch, returning);
    if (code < 0) return code;
    if ((code = rebase_state::copy_notes(repository)) < 0) return code;
    if (auto removed = rebase_state::remove(repository); !removed.ok()) {
        git_error_set_str(GIT_ERROR_OS, removed.error().text().c_str());
        return GIT_ERROR;
    }
    return 0;
}

// Finishes the rebase (its branch moved to the last commit, HEAD naming it) and checks HEAD out
// with force.
Result<void, GitError> finish_rebase(const Repository& repository, git_rebase* rebase,
                                     Marking* marking) {
    if (marking != nullptr) {
        if (auto recorded = marking->underway.finishing_rebase(); !recorded.ok()) {
            return err(GitError{
                -1, 0, "Cannot record the rebase's finish: " + recorded.error().message()});
        }
    }
    // A finish cut off before it moved the branch may have left its entry in the branch's reflog
    // (libgit2's writes it first); the finish writes its own. Where it cannot go, it names the
    // same move.
    (void)rebase_reflog::drop_unmade_finish(repository);
    const auto branch = taken_up_branch(rebase);
    // A rebase of a detached HEAD moves no branch: its finish is left to libgit2.
    const int code = branch ? finish_on_disk(repository, rebase, *branch, marking)
                            : git_rebase_finish(rebase, nullptr);
    if (code < 0) return err(last_error(code));
    if (marking == nullptr) return repo::force_checkout_head(repository);
    git_object* raw = nullptr;
    const int peeled = git_revparse_single(&raw, repository.get(), "HEAD^{commit}");
    if (peeled < 0) return err(last_error(peeled));
    const ObjectPtr head(raw);
    const int checked_out = marking->underway.check_out(head.get(), GIT_CHECKOUT_FORCE);
    if (checked_out < 0) return err(last_error(checked_out));
    return Ok{};
}

RebaseStepsOutcome drive(const Repository& repository, git_rebase* rebase,
                         const git_signature* committer, bool abort_on_error,
                         std::uint64_t start_count, Marking* marking) {
    const std::uint64_t total_steps = git_rebase_operation_entrycount(rebase);
    std::uint64_t count = start_count;
    std::optional<ObjectId> tip = head_commit(repository);
    while (true) {
        git_rebase_operation* operation = nullptr;
        int code = next_step(&operation, rebase, repository, marking);
        if (code == GIT_ITEROVER) break;
        if (code < 0) return RebaseFailed{last_error(code)};
        auto index = open_index(repository);
        if (!index.ok()) return RebaseFailed{std::move(index).error()};
        if (git_index_has_conflicts(index->get())) {
            return RebaseConflict{operation_summary(repository, *operation), count + 1,
                                  total_steps};
        }
        git_oid commit_id;
        code = locked(marking, "HEAD", [&] {
            return git_rebase_commit(&commit_id, rebase, nullptr, committer, nullptr, nullptr);
        });
        if (code == 0) tip = ObjectId::from(commit_id);
        if (code < 0 && code != GIT_EAPPLIED) {
            const GitError error = last_error(code);
            if (abort_on_error) {
                if (marking != nullptr) marking->recorder.restart();
                (void)locked(marking, "HEAD", [&] {
                    return locked(marking, "index",
                                  [&] { return abort_rebase(repository, rebase); });
                });
            }
            return RebaseFailed{error};
        }
        ++count;
    }
    if (auto finished = finish_rebase(repository, rebase, marking); !finished.ok()) {
        return RebaseFailed{std::move(finished).error()};
    }
    return RebaseCompleted{count, tip};
}

}  // namespace

RebaseStepsOutcome drive_rebase_steps(const Repository& repository, git_rebase* rebase,
                                      const git_signature* committer, bool abort_on_error,
                                      std::uint64_t start_count) {
    return drive(repository, rebase, committer, abort_on_error, start_count, nullptr);
}

Result<RebaseStepsOutcome, RebaseError> drive_marked_steps(
    const Repository& repository, const std::optional<checkout_mark::Owner>& owner,
    const git_signature* committer, bool abort_on_error) {
    if (!owner) {
        const RebasePtr rebase = TRY(open_rebase(repository));
        return drive(repository, rebase.get(), committer, abort_on_error, 0, nullptr);
    }
    const std::string branch_ref = rebase_state::rebased_branch(repository);
    const auto head = head_commit(repository);
    if (!head) return err(RebaseError::message("Failed to open rebase: HEAD names no commit"));
    auto begun = checkout_mark::MarkedCheckout::begin(
        repository, {*owner, checkout_mark::Kind::Step, *head, *head, "HEAD", branch_ref, {}});
    if (!begun.ok()) return err(RebaseError::message(begun.error().text()));
    checkout_mark::MarkedCheckout& underway = *begun;
    checkout_journal::Recorder recorder(underway.fd(), repository.workdir().value_or(""));
    git_rebase_options options;
    git_rebase_options_init(&options, GIT_REBASE_OPTIONS_VERSION);
    recorder.install(options.checkout_options);
    // Each step's index is written under the lock the command holds (next_step).
    options.checkout_options.checkout_strategy |= GIT_CHECKOUT_DONT_WRITE_INDEX;
    git_rebase* raw = nullptr;
    const int code = git_rebase_open(&raw, repository.get(), &options);
    if (code < 0) {
        (void)underway.done();
        return err(map_rebase_open_err(last_error(code)));
    }
    const RebasePtr rebase(raw);
    Marking marking{underway, recorder};
    RebaseStepsOutcome outcome =
        drive(repository, rebase.get(), committer, abort_on_error, 0, &marking);
    // A step that failed half-way is taken back, not left for a later commit to take as it is.
    if (std::holds_alternative<RebaseFailed>(outcome)) {
        underway.take_back();
    } else if (auto done = underway.done(); !done.ok()) {
        return RebaseStepsOutcome(RebaseFailed{std::move(done).error()});
    }
    return outcome;
}

namespace {

// The command going on with the rebase, as its texts name it.
std::string_view going_on(const std::optional<checkout_mark::Owner>& owner) {
    return owner ? std::string_view(owner->command) : artifact_command::REBASE_CONTINUE;
}

// Drives the rest of the rebase; true when an operation paused on a conflict. After a step cut
// off was taken back, a checkout refused over files in its way meets files changed since.
Result<bool, RebaseError> continue_steps(const Repository& repository,
                                         const std::optional<checkout_mark::Owner>& owner,
                                         const git_signature* committer, bool taken_back = false) {
    const RebaseStepsOutcome outcome = TRY(drive_marked_steps(repository, owner, committer, false));
    if (const auto* failed = std::get_if<RebaseFailed>(&outcome)) {
        if (taken_back && failed->error.code == GIT_ECONFLICT &&
            failed->error.klass == GIT_ERROR_CHECKOUT) {
            return err(RebaseError::message(changed_since_taken_back(going_on(owner))));
        }
        return err(RebaseError::message("Rebase step failed: " +
                                        lock_files::failure_text(repository, failed->error)));
    }
    return std::holds_alternative<RebaseConflict>(outcome);
}

}  // namespace

Result<bool, RebaseError> rebase_continue(const stdfs::path& repo_path,
                                          const std::optional<checkout_mark::Owner>& owner) {
    const Repository repository = TRY(open_for_rebase(repo_path));
    // Nothing is staged for a rebase that is not there.
    if (!repo::check_rebase_in_progress(repository)) {
        return err(RebaseError::no_rebase_in_progress());
    }
    const stdfs::path workdir = repository.workdir().value_or(repo_path);
    auto opened_index = open_index(repository);
    if (!opened_index.ok()) {
        return err(RebaseError::message("Failed to get index: " + opened_index.error().text()));
    }
    const IndexPtr index = std::move(opened_index).value();
    // A rebase this library cannot resume is refused before its index is touched.
    RebasePtr rebase = TRY(open_rebase(repository));
    TRY(refuse_held_lock(repository));
    // A finish cut off after it moved the branch is carried through; libgit2's own finish would
    // refuse the branch it no longer finds where the rebase took it up.
    if (rebase_state::finish_cut_off(repository, rebase.get())) {
        rebase.reset();
        auto finished = rebase_state::carry_finish_through(repository);
        if (!finished.ok()) {
            return err(RebaseError::message(
                lock_files::failure_text(repository, finished.error(), "Rebase step failed: ")));
        }
        return false;
    }
    const SignaturePtr committer = committer_or_fallback(repository);
    if (rebase_state::current_committed(repository, rebase.get())) {
        // A step a cut-off sync left was taken back: there is no stopped step to commit, and a
        // change in the working tree is no resolution of one.
        auto dirty = uncommitted::has_uncommitted_changes(repository, uncommitted::Reserved::Count);
        if (!dirty.ok()) return err(RebaseError::message(dirty.error().text()));
        if (*dirty) return err(RebaseError::message(changed_since_taken_back(going_on(owner))));
        rebase.reset();
        return continue_steps(repository, owner, committer.get(), true);
    }
    const std::vector<std::string> paths = TRY(conflicted_paths(index.get()));
    TRY(stage_resolved(index.get(), workdir, paths));
    if (git_index_has_conflicts(index.get())) return err(RebaseError::conflicts_remain());
    TRY(write_index(repository, index.get(), "Failed to write index: "));
    TRY(stage_tracked_changes(repository, index.get(), workdir));
    TRY(write_index(repository, index.get(), "Failed to write index after staging: "));

    git_oid commit_id;
    const int code =
        git_rebase_commit(&commit_id, rebase.get(), nullptr, committer.get(), nullptr, nullptr);
    if (code < 0 && code != GIT_EAPPLIED) {
        return err(RebaseError::message("Failed to commit resolved step: " +
                                        lock_files::failure_text(repository, last_error(code))));
    }
    // The marked steps open the rebase again, with their recorder.
    rebase.reset();
    return continue_steps(repository, owner, committer.get());
}

Result<void, RebaseError> rebase_abort(const stdfs::path& repo_path) {
    const Repository repository = TRY(open_for_rebase(repo_path));
    if (!repo::check_rebase_in_progress(repository)) {
        return err(RebaseError::no_rebase_in_progress());
    }
    const RebasePtr rebase = TRY(open_rebase(repository));
    TRY(refuse_held_lock(repository));
    const int code = abort_rebase(repository, rebase.get());
    if (code < 0) {
        return err(RebaseError::message("Failed to abort rebase: " +
                                        lock_files::failure_text(repository, last_error(code))));
    }
    auto checked_out = repo::force_checkout_head(repository);
    if (!checked_out.ok()) {
        return err(RebaseError::message("Failed to sync working tree after abort: " +
                                        lock_files::failure_text(repository, checked_out.error())));
    }
    return Ok{};
}

std::string changed_since_taken_back(std::string_view command) {
    const std::string what = command == artifact_command::SYNC ? "the cut-off sync was finished"
                                                               : "the cut-off step was taken back";
    return "Cannot continue the rebase: files were changed since " + what +
           ". Put those changes aside (for instance with `git stash`) and run " +
           std::string(command) + " again.";
}

std::vector<std::string> left_by_abort(const stdfs::path& repo_path,
                                       std::span<const std::string> paths) {
    std::vector<std::string> left;
    auto repository = repo::open(repo_path);
    if (!repository.ok()) return left;
    auto index = open_index(*repository);
    if (!index.ok()) return left;
    const stdfs::path workdir = repository->workdir().value_or(repo_path);
    for (const std::string& path : paths) {
        if (git_index_get_bypath(index->get(), path.c_str(), 0) == nullptr &&
            exists_on_disk(workdir / path)) {
            left.push_back(path);
        }
    }
    return left;
}

}  // namespace tarvic::git::rebase
