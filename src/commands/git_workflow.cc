// start-working, stop-working and sync: the git services in the order the commands need them,
// and their texts and JSON objects (keys in ascending order).
#include "commands/git_workflow.h"

#include <fmt/format.h>

#include <sstream>
#include <variant>

#include "base/json.h"
#include "commands/context.h"
#include "commands/damage.h"
#include "commands/git_cut_off.h"
#include "commands/git_refusal.h"
#include "commands/stdio.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/base_branch.h"
#include "git/workflow/commit.h"
#include "git/workflow/context.h"
#include "git/workflow/staging.h"
#include "git/workflow/sync.h"
#include "git/workflow/unpublished.h"
#include "git/workflow/working.h"
#include "git/workflow/worktree.h"
#include "git/workflow/worktree_add.h"

namespace tarvic::commands::git {

namespace tg = ::tarvic::git;

namespace {

constexpr std::string_view NO_BASE_BRANCH =
    "Could not detect a base branch (tried `refs/remotes/origin/HEAD` and "
    "main/master/trunk/develop). Pass --base explicitly.";
constexpr std::string_view CONFLICTS_MESSAGE =
    "Rebase paused on conflicts. Resolve and run sync again.";

std::string start_working_json(std::string_view id, const tg::StartWorkResult& result) {
    json::ObjectWriter w;
    w.text("artifact_id", id).text("base_branch", result.base_branch).text("branch", result.branch);
    if (result.offline_reason) {
        w.text("offline_reason", tg::offline_reason_name(*result.offline_reason));
    } else {
        w.raw("offline_reason", "null");
    }
    w.unsigned_integer("pulled_commits", result.pulled_commits)
        .text("status", "ok")
        .boolean("switched_to_existing", result.switched_to_existing);
    if (result.worktree_path) {
        w.text("worktree_path", *result.worktree_path);
    } else {
        w.raw("worktree_path", "null");
    }
    return w.finish();
}

// Refuses when deleting the branch would leave commits that exist nowhere else. Unless the base
// holds them all, origin is asked how its copy of the branch stands now: a remote-tracking branch
// only remembers the last fetch.
Result<void, CliError> refuse_unpublished_commits(const tg::Repository& repository,
                                                  const std::string& artifact_id,
                                                  const std::string& base,
                                                  const std::optional<std::string>& token,
                                                  OutputFormat format) {
    const std::string branch = artifact_branch(artifact_id);
    const auto counted = [&](const tg::OriginAnswer& origin) -> Result<std::size_t, CliError> {
        auto count = tg::unpublished::count_unpublished_commits(repository, branch, base, origin);
        if (!count.ok()) return err(CliError::parse(std::move(count).error()));
        return *count;
    };
    // Work the base holds already needs no word from origin.
    if (TRY(counted(tg::OriginAnswer{tg::OriginAnswer::Kind::HasNot, std::nullopt, {}})) == 0) {
        return Ok{};
    }
    const tg::OriginAnswer origin = tg::unpublished::ask_origin(repository, branch, base, token);
    if (origin.kind == tg::OriginAnswer::Kind::Unreachable &&
        tg::lock_files::is_held_text(origin.reason)) {
        return err(CliError::parse(origin.reason));
    }
    const std::size_t count = TRY(counted(origin));
    if (count == 0) return Ok{};
    std::string message = fmt::format(
        "Branch {} has {} commit(s) that are not on {} or origin. Push or merge them first, then "
        "stop working.",
        branch, count, base);
    if (origin.kind == tg::OriginAnswer::Kind::Unreachable) {
        message += fmt::format(" (origin could not be reached: {})", origin.reason);
    }
    return err(git_refusal(format, artifact_id, std::move(message), "unpushed_commits", count));
}

// Refuses to remove a worktree whose detached HEAD holds commits no branch has: its HEAD and
// reflog, the only things that keep them, go with its folder.
Result<void, CliError> refuse_detached_commits(const std::filesystem::path& code_root,
                                               const std::string& artifact_id,
                                               OutputFormat format) {
    const std::string branch = artifact_branch(artifact_id);
    auto opened = tg::worktree::open_operative_repo(code_root, artifact_id);
    if (!opened.ok()) {
        return err(CliError::parse(tg::working::check_failed_text(branch, opened.error())));
    }
    if (!*opened) return Ok{};
    auto detached = tg::unpublished::detached_commits(**opened);
    if (!detached.ok()) {
        return err(CliError::parse(tg::working::check_failed_text(branch, detached.error())));
    }
    if (!*detached) return Ok{};
    const std::size_t count = (*detached)->count;
    return err(git_refusal(format, artifact_id,
                           fmt::format("The worktree of {} holds {} commit(s) on a detached HEAD "
                                       "({}) that no branch holds; put them on a branch first; "
                                       "nothing was removed.",
                                       artifact_id, count, (*detached)->head.short_hex()),
                           "detached_commits", count));
}

// Refuses while git's lock file that deleting the branch takes is there, before the worktree
// goes or the code root switches: the deletion takes no mark, so the lock may be a running git
// command's. A code root that opens no repository passes (the command meets that itself).
Result<void, CliError> refuse_held_deletion_lock(const std::filesystem::path& code_root,
                                                 const std::string& branch) {
    auto opened = tg::repo::open(code_root);
    if (!opened.ok()) return Ok{};
    if (auto held = tg::lock_files::deletion_refusal(*opened, branch)) {
        return err(CliError::parse(std::move(*held)));
    }
    return Ok{};
}

// A merge, cherry-pick or revert that git stopped on the artifact's branch is refused in the
// command's own form before anything else runs; on another branch sync's own refusal of that
// branch comes first.
Result<void, CliError> refuse_stopped_operation(const std::filesystem::path& repo_path,
                                                const std::string& artifact_id,
                                                OutputFormat format) {
    auto opened = tg::repo::open(repo_path);
    if (!opened.ok()) return Ok{};
    const std::string branch = artifact_branch(artifact_id);
    if (tg::repo::get_current_branch_name(*opened).value_or(std::string()) != branch) return Ok{};
    const auto stopped = tg::staging::stopped_operation(*opened);
    if (!stopped) return Ok{};
    return err(git_refusal(format, artifact_id, tg::staging::commit_blocker_text(*stopped, branch),
                           tg::staging::commit_blocker_status(*stopped)));
}

}  // namespace

std::optional<std::string> get_credential(const std::filesystem::path& repo_path,
                                          const CredentialSource& daemon) {
    std::ostringstream warnings;
    auto token = tg::credential_lookup::get_credential(repo_path, daemon, warnings);
    if (!warnings.str().empty()) (void)write_stderr(warnings.str());
    return token;
}

namespace {

HandlerResult start_working_unwatched(std::string_view id, const std::optional<std::string>& base,
                                      const std::optional<std::string>& path,
                                      const std::filesystem::path& code_root, OutputFormat format,
                                      const CredentialSource& daemon, std::string_view program) {
    std::string base_branch;
    if (base) {
        base_branch = *base;
    } else if (auto detected = tg::base_branch::detect_base_branch_from_path(code_root)) {
        base_branch = std::move(*detected);
    } else {
        return err(CliError::parse(std::string(NO_BASE_BRANCH)));
    }
    TRY(check_start_working(code_root, id, format, program));
    auto token = get_credential(code_root, daemon);
    std::optional<std::filesystem::path> parent;
    if (path) parent = std::filesystem::path(*path);
    std::ostringstream warnings;
    auto started = tg::working::start_working(code_root, id, base_branch, parent, false,
                                              std::move(token), warnings);
    if (!warnings.str().empty()) (void)write_stderr(warnings.str());
    if (!started.ok()) {
        if (tg::working::is_refusal(started.error(), id)) {
            return err(CliError::parse(started.error().message()));
        }
        return err(CliError::parse("start-working failed: " + started.error().debug_form()));
    }
    const tg::StartWorkResult& result = *started;
    if (!result.kept.empty()) (void)write_stderr(kept_text(result.kept));
    if (format == OutputFormat::Json) return start_working_json(id, result);
    if (!result.worktree_path)
        return fmt::format("Started working on {} \u2192 branch {}", id, result.branch);
    return fmt::format("Started working on {} \u2192 branch {} at {}", id, result.branch,
                       *result.worktree_path);
}

HandlerResult stop_working_unwatched(const std::optional<std::string>& id, bool keep_branch,
                                     bool keep_worktree, const std::filesystem::path& cwd,
                                     const std::filesystem::path& code_root, OutputFormat format,
                                     const CredentialSource& daemon, std::string_view program) {
    const std::string artifact_id = TRY(resolve_git_artifact_id(id, cwd, code_root));
    // Held for the whole stop: a start-working under way is making the branch and worktree this
    // would remove, and a second stop would prune what the first moved aside.
    const auto held =
        TRY(hold_artifact(code_root, artifact_id, tg::artifact_command::STOP_WORKING, format));
    TRY(refuse_unfinished_worktree(code_root, artifact_id, program));
    const std::string branch = artifact_branch(artifact_id);
    if (!keep_branch) TRY(refuse_held_deletion_lock(code_root, branch));
    TRY(check_stop_working(code_root, artifact_id, keep_branch, keep_worktree, format, program));
    std::optional<tg::Repository> repository;
    std::string base;
    std::optional<std::string> token;
    if (!keep_branch) {
        auto opened = tg::repo::open_repository(code_root);
        if (!opened.ok()) return err(CliError::parse(std::move(opened).error()));
        repository = std::move(opened).value();
        base = tg::base_branch::detect_base_branch(*repository).value_or(std::string("main"));
        token = get_credential(code_root, daemon);
        // Checked before anything is removed: a refusal leaves worktree and branch as they are.
        TRY(refuse_unpublished_commits(*repository, artifact_id, base, token, format));
    }
    bool removed = false;
    if (!keep_worktree) {
        // Removing the folder would lose what is not committed there: refused instead.
        auto removable = tg::working::check_worktree_removable(code_root, artifact_id);
        if (!removable.ok()) return err(CliError::parse(std::move(removable).error()));
        TRY(refuse_detached_commits(code_root, artifact_id, format));
        auto gone = tg::worktree::remove_worktree(code_root, artifact_id);
        if (!gone.ok()) return err(CliError::parse(std::move(gone).error()));
        removed = true;
    }
    bool deleted = false;
    if (repository) {
        auto stopped =
            tg::working::stop_working(*repository, branch, base, std::move(token), false);
        if (!stopped.ok()) return err(CliError::parse(stopped.error().text()));
        deleted = true;
    }
    if (format == OutputFormat::Json) {
        json::ObjectWriter w;
        return w.text("artifact_id", artifact_id)
            .boolean("deleted_branch", deleted)
            .boolean("removed_worktree", removed)
            .text("status", "ok")
            .finish();
    }
    if (!removed && !deleted) {
        return fmt::format("stop-working {} \u2014 no-op (both --keep flags set)", artifact_id);
    }
    std::string parts = removed ? "removed worktree" : "";
    if (deleted) parts += removed ? ", deleted branch" : "deleted branch";
    return fmt::format("Stopped working on {} ({})", artifact_id, parts);
}

}  // namespace

HandlerResult handle_start_working(std::string_view id, const std::optional<std::string>& base,
                                   const std::optional<std::string>& path,
                                   const std::filesystem::path& code_root, OutputFormat format,
                                   const CredentialSource& daemon, std::string_view program) {
    return naming_damage([&] {
        return start_working_unwatched(id, base, path, code_root, format, daemon, program);
    });
}

HandlerResult handle_stop_working(const std::optional<std::string>& id, bool keep_branch,
                                  bool keep_worktree, const std::filesystem::path& cwd,
                                  const std::filesystem::path& code_root, OutputFormat format,
                                  const CredentialSource& daemon, std::string_view program) {
    return naming_damage([&] {
        return stop_working_unwatched(id, keep_branch, keep_worktree, cwd, code_root, format,
                                      daemon, program);
    });
}

namespace {

using Kept = std::optional<std::vector<std::string>>;

// The answer of a sync that ran; in JSON it names the files kept when the run finished a cut-off
// checkout first.
std::string synced_answer(const tg::SyncResult& synced, const std::string& artifact_id,
                          bool committed, OutputFormat format, const Kept& kept) {
    const std::string branch = artifact_branch(artifact_id);
    const auto kept_member = [&](json::ObjectWriter& w) {
        if (kept) w.raw("kept", kept_json(*kept));
    };
    json::ObjectWriter w;
    w.text("artifact_id", artifact_id).text("branch", branch);
    if (const auto* done = std::get_if<tg::SyncSynced>(&synced)) {
        const std::string short_hash = done->commit.substr(0, 7);
        if (format == OutputFormat::Json) {
            w.text("commit_hash", done->commit).boolean("committed", committed);
            kept_member(w);
            return w.text("short_hash", short_hash).text("status", "ok").finish();
        }
        if (committed) return fmt::format("Synced {} (new commit {})", branch, short_hash);
        return fmt::format("Synced {} (no local changes)", branch);
    }
    // Under the Auto policy a rewritten branch is pushed at once, so the only other outcome is a
    // rebase paused on conflicts.
    if (format == OutputFormat::Json) {
        kept_member(w);
        return w.text("message", CONFLICTS_MESSAGE).text("status", "conflicts_detected").finish();
    }
    return fmt::format("Conflicts detected while syncing {}. Resolve them and rerun.", branch);
}

// The sync itself, once a checkout it left cut off is finished: the commit when asked, then the
// fetch, pull and push.
HandlerResult sync_checkout(const std::string& artifact_id,
                            const std::optional<std::string>& message,
                            const std::filesystem::path& repo_path, OutputFormat format,
                            const CredentialSource& daemon, const Kept& kept) {
    // Before the commit and the checkouts change anything.
    TRY(refuse_held_lock(repo_path));
    TRY(refuse_stopped_operation(repo_path, artifact_id, format));
    std::optional<tg::ObjectId> made;
    if (message) {
        auto commit = tg::commit::commit_codebase_changes(repo_path, *message, artifact_id);
        if (!commit.ok())
            return err(commit_refusal(format, artifact_id, std::move(commit).error()));
        made = tg::ObjectId::from_hex(commit->hash);
    }
    const tg::SyncOptions options{.remote = "origin",
                                  .branch = artifact_branch(artifact_id),
                                  .token = get_credential(repo_path, daemon),
                                  .force_push_policy = tg::ForcePushPolicy::Auto,
                                  .owner = tg::checkout_mark::Owner{"sync", artifact_id},
                                  .made = made};
    auto synced = tg::sync::sync(repo_path, options);
    if (!synced.ok()) {
        // A git lock file in the way is named in a sentence of its own, as before the sync.
        if (synced.error().kind() == tg::GitRemoteError::Kind::Unknown &&
            tg::lock_files::is_held_text(synced.error().message())) {
            return err(CliError::parse(synced.error().message()));
        }
        return err(CliError::parse("Sync failed: " + synced.error().debug_form()));
    }
    return synced_answer(*synced, artifact_id, message.has_value(), format, kept);
}

HandlerResult sync_unwatched(const std::optional<std::string>& id,
                             const std::optional<std::string>& message,
                             const std::filesystem::path& cwd,
                             const std::filesystem::path& code_root, OutputFormat format,
                             const CredentialSource& daemon, std::string_view program,
                             KeptNamed kept_named) {
    const std::string artifact_id = TRY(resolve_git_artifact_id(id, cwd, code_root));
    const std::filesystem::path repo_path = tg::context::worktree_path_for(code_root, artifact_id);
    // Held from here to the end: a commit racing the sync's would take part of its staging, and
    // the sync would push, and answer, a commit it did not make.
    const auto held =
        TRY(hold_artifact(code_root, artifact_id, tg::artifact_command::SYNC, format));
    // Without a message too: its pull would refuse the files the add never wrote as changes.
    TRY(refuse_unfinished_worktree(code_root, artifact_id, program));
    // Before a checkout a cut-off sync left is finished, which reads the index too.
    TRY(refuse_unreadable_index(repo_path, "sync"));
    const tg::checkout_mark::Owner owner{"sync", artifact_id};
    const Kept kept = TRY(finish_cut_off(repo_path, owner, format, program));
    // Files that hold neither version are no work to commit unseen: a commit would take back
    // what the checkout brought there.
    if (message && kept && !kept->empty()) {
        return err(nothing_committed(format, owner, *kept, *message, program, kept_named));
    }
    return naming_kept(sync_checkout(artifact_id, message, repo_path, format, daemon, kept), kept,
                       artifact_id, format);
}

}  // namespace

HandlerResult handle_sync(const std::optional<std::string>& id,
                          const std::optional<std::string>& message,
                          const std::filesystem::path& cwd, const std::filesystem::path& code_root,
                          OutputFormat format, const CredentialSource& daemon,
                          std::string_view program, KeptNamed kept_named) {
    return naming_damage([&] {
        return sync_unwatched(id, message, cwd, code_root, format, daemon, program, kept_named);
    });
}

}  // namespace tarvic::commands::git
