// The git commands of one artifact: log, commit, status and discard.
#include "commands/git_artifact.h"

#include "base/json.h"
#include "commands/context.h"
#include "commands/damage.h"
#include "commands/git_cut_off.h"
#include "commands/git_refusal.h"
#include "commands/stdio.h"
#include "git/queries/artifact_status.h"
#include "git/queries/history.h"
#include "git/queries/records_json.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/base_branch.h"
#include "git/workflow/commit.h"
#include "git/workflow/context.h"
#include "git/workflow/revert.h"
#include "git/workflow/worktree.h"

namespace tarvic::commands::git {
namespace {

namespace tg = ::tarvic::git;

// The slash belongs to the prefix, so what follows it in a branch name is exactly the artifact id.
// It serves both to recognise such a branch and to build its name.
constexpr std::string_view ARTIFACT_PREFIX = "artifact/";
constexpr std::string_view DEFAULT_BASE = "main";

// Turns the repository's own error into a CliError, so callers can pass it on with TRY. The
// repository is moved out of the result, and the caller then owns it.
Result<tg::Repository, CliError> open_repository(const std::filesystem::path& path) {
    auto repository = tg::repo::open_repository(path);
    if (!repository.ok()) return err(CliError::parse(repository.error()));
    return std::move(repository).value();
}

// The branch the log reads and the directory it reads it in.
struct LogTarget {
    // The full branch name, prefix included, as the query and the messages use it.
    std::string branch;
    std::filesystem::path directory;
};

// A given branch decides alone: the artifact id is then not even resolved, so the log of a named
// branch also works where no artifact can be inferred. "artifact/T-1" yields the id "T-1" and its
// worktree path, while "main" is read in the code root. Without a branch, a failure to resolve the
// id ends the call here.
Result<LogTarget, CliError> log_target(const std::optional<std::string>& artifact_id,
                                       const std::optional<std::string>& branch,
                                       const std::filesystem::path& cwd,
                                       const std::filesystem::path& code_root) {
    if (branch) {
        if (branch->starts_with(ARTIFACT_PREFIX)) {
            const std::string id = branch->substr(ARTIFACT_PREFIX.size());
            return LogTarget{*branch, tg::context::worktree_path_for(code_root, id)};
        }
        return LogTarget{*branch, code_root};
    }
    const std::string id = TRY(resolve_git_artifact_id(artifact_id, cwd, code_root));
    return LogTarget{std::string(ARTIFACT_PREFIX) + id,
                     tg::context::worktree_path_for(code_root, id)};
}

std::string log_lines(const tg::CommitQueryResult& result) {
    // The total comes from the query and the second number from the commits actually listed, so a
    // limit can make them differ, as in "12 commits on main (showing 5)".
    std::string out = std::to_string(result.total_count) + " commits on " + result.branch +
                      " (showing " + std::to_string(result.commits.size()) + ")\n";
    for (const tg::CommitHistoryItem& commit : result.commits) {
        out += "  " + commit.short_hash + " ";
        // Only the first line of the message is used, which keeps each commit on one line of the
        // output.
        out += tg::artifact_status::first_line(commit.message);
        out += "\n";
    }
    return out;
}

}  // namespace

namespace {

HandlerResult log_unwatched(const std::optional<std::string>& artifact_id,
                            const std::optional<std::string>& branch, HistoryMode mode,
                            std::size_t limit, const std::optional<std::string>& file,
                            const std::filesystem::path& cwd,
                            const std::filesystem::path& code_root, OutputFormat format) {
    const LogTarget target = TRY(log_target(artifact_id, branch, cwd, code_root));
    const tg::Repository repository = TRY(open_repository(target.directory));
    // Finding no base branch is not an error here; the log goes on with "main".
    const std::string base =
        tg::base_branch::detect_base_branch(repository).value_or(std::string(DEFAULT_BASE));
    tg::branch::CommitQueryOptions options;
    options.branch = target.branch;
    options.file = file;
    options.limit = limit;
    options.branch_only = mode == HistoryMode::BranchOnly;
    // A branch that is not there is said in one sentence.
    if (!tg::repo::local_branch_exists(repository, target.branch).value_or(true)) {
        return err(CliError::parse(tg::branch::missing_branch_text(target.branch)));
    }
    auto result = tg::branch::query_commits(repository, options, base);
    if (!result.ok()) return err(CliError::parse("query_commits failed: " + result.error()));
    if (format == OutputFormat::Json) return tg::records::to_json(*result);
    return log_lines(*result);
}

}  // namespace

HandlerResult handle_log(const std::optional<std::string>& artifact_id,
                         const std::optional<std::string>& branch, HistoryMode mode,
                         std::size_t limit, const std::optional<std::string>& file,
                         const std::filesystem::path& cwd, const std::filesystem::path& code_root,
                         OutputFormat format) {
    // The target lookup, the opening and the query run inside the callback, so watching_damage
    // surrounds the whole of the work. The lambda borrows the parameters by reference and must
    // therefore be run before this function returns. Log and status go through watching_damage,
    // commit and discard through naming_damage.
    return watching_damage([&] {
        return log_unwatched(artifact_id, branch, mode, limit, file, cwd, code_root, format);
    });
}

namespace {

// The order matters: the id comes first because the lock, the checks and the path depend on it,
// then the lock, then the refusals, and the commit last. Each TRY returns its error at once, so
// commit_codebase_changes is not reached when a check refuses.
HandlerResult commit_unwatched(const std::optional<std::string>& artifact_id,
                               const std::string& message, const std::filesystem::path& cwd,
                               const std::filesystem::path& code_root, OutputFormat format,
                               std::string_view program) {
    const std::string id = TRY(resolve_git_artifact_id(artifact_id, cwd, code_root));
    // Held from before the staging to the commit: another command of the artifact would change
    // what is staged, or move the branch the commit is made on.
    const auto held = TRY(hold_artifact(code_root, id, tg::artifact_command::COMMIT, format));
    // This and the following checks run with the artifact's lock already held. Made before it,
    // their answers could be outdated by another command of the artifact by the time the commit
    // starts.
    TRY(refuse_unfinished_worktree(code_root, id, program));
    const std::filesystem::path directory = tg::context::worktree_path_for(code_root, id);
    TRY(refuse_cut_off(directory, id, format, program));
    // The commit takes no mark: a lock it meets may be a running git command's.
    TRY(refuse_held_lock(directory));
    TRY(refuse_unreadable_index(directory, "commit"));
    auto commit = tg::commit::commit_codebase_changes(directory, message, id);
    // The error is moved out, so `commit` must not be read after this. commit_refusal also
    // receives the format and the id, which it needs to word the refusal for this caller.
    if (!commit.ok()) return err(commit_refusal(format, id, std::move(commit).error()));
    if (format == OutputFormat::Json) {
        // Hashes and message are taken from the finished commit, not from the arguments, so the
        // output reports what the commit step returned.
        return json::ObjectWriter()
            .text("artifact_id", id)
            .text("commit_hash", commit->hash)
            .text("message", commit->message)
            .text("short_hash", commit->short_hash)
            .text("status", "ok")
            .finish();
    }
    return "Committed " + commit->short_hash + " on artifact/" + id + "\n" + commit->message;
}

}  // namespace

HandlerResult handle_commit(const std::optional<std::string>& artifact_id,
                            const std::string& message, const std::filesystem::path& cwd,
                            const std::filesystem::path& code_root, OutputFormat format,
                            std::string_view program) {
    return naming_damage(
        [&] { return commit_unwatched(artifact_id, message, cwd, code_root, format, program); });
}

namespace {

// Takes no artifact lock, unlike commit and discard, so their holding it does not refuse a status
// report.
HandlerResult status_unwatched(const std::optional<std::string>& artifact_id,
                               const std::filesystem::path& cwd,
                               const std::filesystem::path& code_root, OutputFormat format,
                               std::string_view program) {
    const std::string id = TRY(resolve_git_artifact_id(artifact_id, cwd, code_root));
    // The working directory is looked at while libgit2 starts and reads the repository, on the
    // threads the report runs on.
    tg::diff::Workers workers(tg::diff::REPORT_WORKERS);
    const auto early = tg::diff::EarlyCheck::start(code_root, workers);
    const tg::Repository repository = TRY(open_repository(code_root));
    // A warning and not a refusal: the report still follows. It goes to standard error while the
    // report is the returned value, so JSON output is not mixed with it. A failed write is
    // deliberately ignored, since it should not cost the user the report.
    if (auto notice = cut_off_notice(repository, id, program)) (void)write_stderr(*notice + "\n");
    const std::string base =
        tg::base_branch::detect_base_branch(repository).value_or(std::string(DEFAULT_BASE));
    // Here the early check is handed to the report. `early` stays the owner, so it has to live
    // until this call is done.
    auto status =
        tg::artifact_status::assemble_artifact_status(repository, id, code_root, base, early.get());
    if (!status.ok()) {
        // Read only where the report failed: what libgit2 could not read is named with the way
        // out, as the commands that change the checkout name it.
        TRY(refuse_unreadable_index(tg::context::worktree_path_for(code_root, id),
                                    "show the status"));
        // Reached when the index could be read after all, so the cause lies elsewhere and the
        // report's own error is shown.
        return err(CliError::parse(std::move(status).error()));
    }
    if (format == OutputFormat::Json) return tg::artifact_status::to_json(*status);
    return tg::artifact_status::to_human(*status);
}

}  // namespace

HandlerResult handle_status(const std::optional<std::string>& artifact_id,
                            const std::filesystem::path& cwd,
                            const std::filesystem::path& code_root, OutputFormat format,
                            std::string_view program) {
    return watching_damage(
        [&] { return status_unwatched(artifact_id, cwd, code_root, format, program); });
}

namespace {

HandlerResult discard_unwatched(const std::optional<std::string>& artifact_id,
                                const std::filesystem::path& cwd,
                                const std::filesystem::path& code_root, OutputFormat format,
                                std::string_view program) {
    const std::string id = TRY(resolve_git_artifact_id(artifact_id, cwd, code_root));
    // The value is not used again, but it needs a name: a temporary would be destroyed at the end
    // of this statement, while `held` lasts until the function returns, past the discard itself.
    const auto held = TRY(hold_artifact(code_root, id, tg::artifact_command::DISCARD, format));
    // Only the artifact's own worktree, or a code root on its branch, holds its work; a folder
    // that merely leads there by a link may hold anyone's.
    auto target = tg::worktree::open_discard_target(code_root, id);
    // Two levels are told apart: a failed result means the target could not be determined, while a
    // successful but empty one means there is no place that holds this artifact's work. The second
    // is reported as a refusal, so that a caller does not take it for a completed discard.
    if (!target.ok()) return err(CliError::parse(std::move(target).error()));
    if (!*target) {
        return err(git_refusal(format, id,
                               "Artifact " + id +
                                   " is not checked out here and has no worktree; nothing was "
                                   "discarded.",
                               "not_checked_out"));
    }
    // Refers into `target`, which must stay alive and unmoved until the end. The checks below take
    // this opened repository and not a path, so they examine the same one that is reset
    // afterwards.
    const tg::Repository& repository = **target;
    TRY(refuse_cut_off(repository, id, format, program));
    // Discard takes no mark of its own: a lock it meets may be a running git command's.
    TRY(refuse_held_lock(repository));
    TRY(refuse_unreadable_index(repository, "discard"));
    auto discarded = tg::revert::discard_uncommitted_changes(repository);
    if (!discarded.ok()) {
        // The artifact's lock does not bind a plain git process, which may still take a lock file
        // after the check above. The error therefore goes through failure_text together with the
        // repository.
        return err(CliError::parse("discard failed: " +
                                   tg::lock_files::failure_text(repository, discarded.error())));
    }
    if (format == OutputFormat::Json) {
        return json::ObjectWriter().text("artifact_id", id).text("status", "ok").finish();
    }
    return "Discarded uncommitted changes on artifact/" + id;
}

}  // namespace

HandlerResult handle_discard(const std::optional<std::string>& artifact_id,
                             const std::filesystem::path& cwd,
                             const std::filesystem::path& code_root, OutputFormat format,
                             std::string_view program) {
    // The callback covers the lock as well as the discard, so the lock is released before
    // naming_damage gets the result back.
    return naming_damage(
        [&] { return discard_unwatched(artifact_id, cwd, code_root, format, program); });
}

}  // namespace tarvic::commands::git
