// Checkouts that an artifact command left half-way when it was cut off: every command that would
// take their files for the user's work refuses them, naming the command to run again; that
// command finishes the checkout first (JSON status of the refusal: "checkout_cut_off"). While the
// command that marked a checkout still runs, they refuse as under way ("under_way").
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/error.h"
#include "commands/output.h"
#include "git/recovery/checkout_mark.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::commands::git {

// "Kept {N} file(s) changed since, as they are: {paths}\n": what a command that finished a cut-off
// one says on standard error of the files it kept; empty when it kept none.
std::string kept_text(std::span<const std::string> kept);

// Refuses with the mark's text when the checkout carries one; a path that opens no repository
// passes (the command meets that itself). `program` starts the advised command, as
// advised_program (git_refusal.h) gives it.
Result<void, CliError> refuse_cut_off(const std::filesystem::path& repo_path,
                                      std::string_view artifact_id, OutputFormat format,
                                      std::string_view program = "tarvic");
Result<void, CliError> refuse_cut_off(const ::tarvic::git::Repository& repository,
                                      std::string_view artifact_id, OutputFormat format,
                                      std::string_view program = "tarvic");
// The same for a command that names no artifact: the text alone.
Result<void, CliError> refuse_cut_off(const std::filesystem::path& repo_path);

// What the command that finishes a cut-off checkout does next: goes on from where the cut-off
// command would have left it, or aborts the rebase the command was cut off in.
enum class Then { GoOn, Abort };

// Finishes the checkout at `repo_path` when `owner` is the command that was cut off in it, or,
// for a rebase's step, when both drive the artifact's rebase (sync and the MCP tools
// git_rebase_continue and git_rebase_abort take such a step back alike), saying so on standard
// error with the files kept because they were changed since, and answers those files (none when
// there was no checkout to finish); refuses another command's mark, one whose command still runs,
// and a git lock there that the mark does not prove its own
// (checkout_mark::MarkedCheckout::take_over_own_locks). A command cut off before it changed
// anything (checkout_mark::MarkedCheckout::changed_nothing) leaves nothing to finish: its mark and
// its lock go, silently, and the command runs as a fresh one. With Then::Abort a rebase's step is
// finished for the abort that follows (checkout_mark::MarkedCheckout::finish_for_abort).
Result<std::optional<std::vector<std::string>>, CliError> finish_cut_off(
    const std::filesystem::path& repo_path, const ::tarvic::git::checkout_mark::Owner& owner,
    OutputFormat format, std::string_view program = "tarvic", Then then = Then::GoOn);

// For the MCP tools git_rebase_continue and git_rebase_abort (`command`) at `repo_path`, whose
// rebase is the artifact's (`artifact_id`, none for any other branch): a rebase's step that a
// command driving the artifact's rebase was cut off in is finished as finish_cut_off does, with
// `then`; any other mark is refused with refuse_cut_off's text alone.
Result<std::optional<std::vector<std::string>>, CliError> finish_cut_off_step(
    const std::filesystem::path& repo_path, const std::optional<std::string>& artifact_id,
    std::string_view command, OutputFormat format, Then then);

// Where the files a run kept are named: on standard error above the answer (the command line's),
// or only in the answer's "kept" (an MCP tool's, whose answer has nothing above it).
enum class KeptNamed { Above, InKept };

// The refusal of a command asked to commit whose run finished a cut-off checkout and kept files
// changed since: "Nothing was committed: the files above hold neither the version before nor the
// one after the cut-off {command}; look at them, then run `{program} artifact sync -m {message}
// {id}` again." ({message} as one shell word; "the files in `kept`" where they are named there),
// in JSON with the kept paths in "kept" (status "kept_files").
CliError nothing_committed(OutputFormat format, const ::tarvic::git::checkout_mark::Owner& owner,
                           std::span<const std::string> kept, std::string_view message,
                           std::string_view program, KeptNamed named = KeptNamed::Above);

// Where a run finished a cut-off checkout, names the files it kept in a JSON failure, as "kept":
// a JSON error gets the member, and any other failure becomes one ({"artifact_id", "branch",
// "kept", "message", "status": "failed"}). A success, the human and raw forms, and any answer of
// a run that finished nothing are returned as they are (a success names them itself; the kept
// files were named on standard error).
Result<std::string, CliError> naming_kept(Result<std::string, CliError> answer,
                                          const std::optional<std::vector<std::string>>& kept,
                                          std::string_view artifact_id, OutputFormat format);

// The kept files as a JSON array of strings.
std::string kept_json(std::span<const std::string> kept);

// Refuses with lock_files::held_text while git's lock file of the checkout's index, HEAD or the
// branch HEAD names is there, before anything changes: a git command runs there, or one was cut
// off and left it (the locks a cut-off tarvic command's mark proves its own are gone once
// finish_cut_off finished its checkout). A path that opens no repository passes.
Result<void, CliError> refuse_held_lock(const ::tarvic::git::Repository& repository);
Result<void, CliError> refuse_held_lock(const std::filesystem::path& repo_path);

// Before start-working (which deletes the folders of cut-off removals itself): the artifact's
// worktree, when it has one, refused while it carries a mark.
Result<void, CliError> check_start_working(const std::filesystem::path& code_root,
                                           std::string_view artifact_id, OutputFormat format,
                                           std::string_view program = "tarvic");

// Before stop-working: the folders of cut-off removals deleted; unless the worktree is kept, the
// artifact's worktree refused while it carries a mark; unless the branch is kept, the code root's
// checkout (which stop-working switches to the base) finished when stop-working of this artifact
// was cut off in it, and refused for any other command. Each of the two whose index the stop reads
// (the worktree it checks for work, the code root it switches from the branch or finishes) is
// refused first while libgit2 cannot read its index (refuse_unreadable_index, "stop working").
Result<void, CliError> check_stop_working(const std::filesystem::path& code_root,
                                          std::string_view artifact_id, bool keep_branch,
                                          bool keep_worktree, OutputFormat format,
                                          std::string_view program = "tarvic");

// What `artifact status` says first, on standard error, where the checkout its report reads would
// mislead (files missing or half changed): the first sentence of the refusal every command that
// changes the artifact's files gives, when its worktree was never finished or the checkout (the
// worktree, else the code root) carries a cut-off command's mark; none otherwise. `main` is the
// repository at the code root.
std::optional<std::string> cut_off_notice(const ::tarvic::git::Repository& main,
                                          std::string_view artifact_id, std::string_view program);

}  // namespace tarvic::commands::git
