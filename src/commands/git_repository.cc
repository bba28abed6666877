// The agents' repository commands: the diff, the compact status, and the ways out of a rebase.
#include "commands/git_repository.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json.h"
#include "commands/damage.h"
#include "commands/git_cut_off.h"
#include "commands/git_refusal.h"
#include "git/diff/changed_files.h"
#include "git/diff/file_diff.h"
#include "git/fetch/remote.h"
#include "git/queries/ancestry.h"
#include "git/queries/records_json.h"
#include "git/queries/status.h"
#include "git/recovery/artifact_lock.h"
#include "git/repo.h"
#include "git/workflow/rebase.h"
#include "platform/io.h"

namespace tarvic::commands::git {
namespace {

namespace tg = ::tarvic::git;

tg::records::Layout layout_for(OutputFormat format) {
    return format == OutputFormat::Json ? tg::records::Layout::Compact
                                        : tg::records::Layout::Pretty;
}

// The changed paths as {"path","status"} objects in byte order of their paths.
std::string changed_files_json(const tg::status::StatusMap& map) {
    std::vector<std::pair<std::string_view, std::string_view>> entries(map.begin(), map.end());
    std::sort(entries.begin(), entries.end());
    std::string out = "[";
    for (const auto& [path, status] : entries) {
        if (out.size() > 1) out += ',';
        out += json::ObjectWriter().text("path", path).text("status", status).finish();
    }
    return out + "]";
}

using Kept = std::optional<std::vector<std::string>>;

// {"message","status"} in the JSON form, with "kept" where the run finished a cut-off checkout,
// the sentence alone in the others (the kept files were named on standard error).
std::string rebase_answer(OutputFormat format, std::string_view json_message,
                          std::string_view status, std::string_view sentence,
                          const Kept& kept = std::nullopt) {
    if (format != OutputFormat::Json) return std::string(sentence);
    json::ObjectWriter w;
    if (kept) w.raw("kept", kept_json(*kept));
    return w.text("message", json_message).text("status", status).finish();
}

// The artifact whose branch ("artifact/{id}") the rebase in progress at the path rebases, else
// the one whose branch is checked out there; none for any other branch, or where no repository
// opens (the command meets that itself).
std::optional<std::string> artifact_at(const std::filesystem::path& repo_path) {
    constexpr std::string_view PREFIX = "refs/heads/artifact/";
    auto repository = tg::repo::open(repo_path);
    if (!repository.ok()) return std::nullopt;
    std::string branch;
    for (const char* state : {"rebase-merge", "rebase-apply"}) {
        auto name = platform::read_file(repository->git_dir() / state / "head-name");
        if (name.ok()) {
            branch = std::move(name).value();
            break;
        }
    }
    while (!branch.empty() && (branch.back() == '\n' || branch.back() == '\r')) branch.pop_back();
    if (branch.empty()) branch = tg::repo::head_target(*repository).value_or(std::string());
    if (!branch.starts_with(PREFIX)) return std::nullopt;
    return branch.substr(PREFIX.size());
}

// The lock of the artifact `id` whose rebase the command at the path takes its way out of.
Result<std::optional<tg::ArtifactLock>, CliError> hold_rebased_artifact(
    const std::filesystem::path& repo_path, const std::optional<std::string>& id,
    std::string_view command, OutputFormat format) {
    if (!id) return std::optional<tg::ArtifactLock>();
    return hold_artifact(repo_path, *id, command, format);
}

}  // namespace

namespace {

HandlerResult git_diff_unwatched(const std::filesystem::path& repo_path,
                                 const std::optional<std::string>& base,
                                 const std::optional<std::string>& head,
                                 const std::optional<std::string>& file_path, OutputFormat format) {
    const tg::DiffParams params{
        tg::DiffTarget::of_revision(base.value_or("HEAD")),
        head ? tg::DiffTarget::of_revision(*head) : tg::DiffTarget::working_tree(), false};
    if (file_path) {
        auto diff = tg::file_diff::get_file_diff(repo_path, *file_path, std::nullopt, params);
        if (!diff.ok()) return err(CliError::parse("Failed to get file diff: " + diff.error()));
        return tg::records::to_json(*diff, layout_for(format));
    }
    auto files = tg::changed_files::get_changed_files(repo_path, params);
    if (!files.ok()) {
        return err(CliError::parse("Failed to list changed files: " + files.error()));
    }
    return tg::records::to_json(*files, layout_for(format));
}

}  // namespace

HandlerResult handle_git_diff(const std::filesystem::path& repo_path,
                              const std::optional<std::string>& base,
                              const std::optional<std::string>& head,
                              const std::optional<std::string>& file_path, OutputFormat format) {
    return watching_damage(
        [&] { return git_diff_unwatched(repo_path, base, head, file_path, format); });
}

namespace {

HandlerResult git_status_unwatched(const std::filesystem::path& repo_path, OutputFormat format) {
    auto repository = tg::repo::open_repository(repo_path);
    if (!repository.ok()) return err(CliError::parse(repository.error()));
    auto branch = tg::repo::get_current_branch_name(*repository);
    const std::optional<std::string> name =
        branch.ok() ? std::optional<std::string>(std::move(branch).value()) : std::nullopt;
    const tg::AheadBehind counts = tg::ancestry::count_ahead_behind(*repository, name);
    auto map = tg::status::get_git_status_map(repo_path);
    if (!map.ok()) return err(CliError::parse(map.error()));
    const std::string compact =
        json::ObjectWriter()
            .unsigned_integer("ahead", counts.ahead)
            .unsigned_integer("behind", counts.behind)
            .raw("branch", name ? json::quote(*name) : std::string("null"))
            .raw("changed_files", changed_files_json(*map))
            .boolean("has_remote", tg::remote::has_remote(*repository, "origin"))
            .boolean("rebase_in_progress", tg::repo::check_rebase_in_progress(*repository))
            .unsigned_integer("uncommitted_count", map->size())
            .finish();
    if (format == OutputFormat::Json) return compact;
    return json::pretty(compact);
}

}  // namespace

HandlerResult handle_git_status(const std::filesystem::path& repo_path, OutputFormat format) {
    return watching_damage([&] { return git_status_unwatched(repo_path, format); });
}

HandlerResult handle_git_rebase_abort(const std::filesystem::path& repo_path, OutputFormat format) {
    constexpr std::string_view ABORT = tg::artifact_command::REBASE_ABORT;
    const auto id = artifact_at(repo_path);
    const auto held = TRY(hold_rebased_artifact(repo_path, id, ABORT, format));
    TRY(refuse_unreadable_index(repo_path, "abort the rebase"));
    // A step cut off is brought to where the rebase stood before it, for the abort to take back.
    Kept kept = TRY(finish_cut_off_step(repo_path, id, ABORT, format, Then::Abort));
    auto aborted = tg::rebase::rebase_abort(repo_path);
    std::string_view message = "Rebase aborted.";
    if (!aborted.ok()) {
        if (aborted.error().kind() != tg::RebaseError::Kind::NoRebaseInProgress) {
            return naming_kept(err(CliError::parse(aborted.error().text())), kept, id.value_or(""),
                               format);
        }
        message = "No rebase was in progress.";
    }
    // The abort checks out the tracked files with force: only the others stay as they were kept.
    if (kept) kept = tg::rebase::left_by_abort(repo_path, *kept);
    return rebase_answer(format, message, "ok", message, kept);
}

namespace {

constexpr std::string_view COMMAND = tg::artifact_command::REBASE_CONTINUE;

// Continues the rebase with its steps marked as the artifact's, where it is one's, and answers.
HandlerResult continue_rebase(const std::filesystem::path& repo_path,
                              const std::optional<std::string>& id, OutputFormat format,
                              const Kept& kept) {
    std::optional<tg::checkout_mark::Owner> owner;
    if (id) owner = tg::checkout_mark::Owner{std::string(COMMAND), *id};
    auto paused = tg::rebase::rebase_continue(repo_path, owner);
    // The cut-off command was in the rebase's finish, which finishing it carried through.
    const bool finished =
        !paused.ok() && kept && paused.error().kind() == tg::RebaseError::Kind::NoRebaseInProgress;
    if (!paused.ok() && !finished) return err(CliError::parse(paused.error().text()));
    if (!finished && *paused) {
        return rebase_answer(format, "Rebase paused on conflicts again. Resolve and rerun.",
                             "conflicts_detected",
                             "Conflicts detected during rebase. Resolve and rerun.", kept);
    }
    return rebase_answer(format, "Rebase completed.", "ok", "Rebase completed.", kept);
}

}  // namespace

HandlerResult handle_git_rebase_continue(const std::filesystem::path& repo_path,
                                         OutputFormat format) {
    const auto id = artifact_at(repo_path);
    const auto held = TRY(hold_rebased_artifact(repo_path, id, COMMAND, format));
    TRY(refuse_unreadable_index(repo_path, "continue the rebase"));
    // A step cut off is taken back, for the rebase to take it again whole.
    const Kept kept = TRY(finish_cut_off_step(repo_path, id, COMMAND, format, Then::GoOn));
    return naming_kept(continue_rebase(repo_path, id, format, kept), kept, id.value_or(""), format);
}

}  // namespace tarvic::commands::git
