// The marks of cut-off checkouts as the artifact commands meet them.
#include "commands/git_cut_off.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "commands/git_refusal.h"
#include "commands/stdio.h"
#include "git/artifact_id.h"
#include "git/recovery/artifact_lock.h"
#include "git/recovery/lock_files.h"
#include "git/recovery/worktree_removal.h"
#include "git/repo.h"
#include "git/workflow/worktree_add.h"

namespace tarvic::commands::git {
namespace {

namespace tg = ::tarvic::git;
namespace mark = ::tarvic::git::checkout_mark;

constexpr std::string_view CUT_OFF_STATUS = "checkout_cut_off";
constexpr std::string_view UNDER_WAY_STATUS = "under_way";

// Both refusals close with this sentence; what comes before it says what happened and what to run.
constexpr std::string_view NOTHING_CHANGED = " Nothing was changed.";

// The refusal without its closing sentence.
std::string first_sentence(std::string refusal) {
    if (refusal.ends_with(NOTHING_CHANGED)) refusal.resize(refusal.size() - NOTHING_CHANGED.size());
    return refusal;
}

// The mark the checkout carries, none without one; a mark that cannot be read ends the command.
Result<std::optional<mark::Found>, CliError> find_mark(const tg::Repository& repository) {
    auto found = mark::find(repository);
    if (!found.ok()) return err(CliError::parse(std::move(found).error()));
    return std::move(found).value();
}

// The working directory, without a trailing separator.
std::filesystem::path workdir_of(const tg::Repository& repository) {
    std::string path = repository.workdir().value_or(repository.git_dir()).string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The repository at the path; none where none opens (the command meets that itself).
std::optional<tg::Repository> open(const std::filesystem::path& repo_path) {
    auto opened = tg::repo::open(repo_path);
    if (!opened.ok()) return std::nullopt;
    return std::move(opened).value();
}

// The command that was cut off, as the texts name it: "`tarvic artifact {command} {id}`", or
// "{tool} of {id}" for an MCP tool, which has no command of its own on the command line.
std::string cut_off_command(const mark::Owner& owner) {
    if (owner.command == tg::artifact_command::REBASE_CONTINUE) {
        return fmt::format("{} of {}", owner.command, owner.artifact_id);
    }
    return fmt::format("`tarvic artifact {} {}`", owner.command, owner.artifact_id);
}

// "Finished the checkout of {path} that a cut-off {command} left half-way.", then the files kept,
// on standard error.
void tell_finished(const mark::Finished& finished, const mark::Owner& owner) {
    std::string text = fmt::format("Finished the checkout of {} that a cut-off {} left half-way.\n",
                                   finished.workdir.string(), cut_off_command(owner));
    (void)write_stderr(text + kept_text(finished.kept));
}

// Whether a command that carries a rebase on or ends it (sync, the agents' continue and abort).
bool drives_rebase(std::string_view command) {
    return command == tg::artifact_command::SYNC ||
           command == tg::artifact_command::REBASE_CONTINUE ||
           command == tg::artifact_command::REBASE_ABORT;
}

// Whether `owner` takes over the mark: its own command's, or a rebase's step cut off in any
// command of the artifact that drives the rebase: each takes a step back alike, and any of them
// may be the one the user turns to next.
bool takes_over(const mark::Mark& mark, const mark::Owner& owner) {
    if (mark.owner == owner) return true;
    return mark.kind == mark::Kind::Step && mark.owner.artifact_id == owner.artifact_id &&
           drives_rebase(mark.owner.command) && drives_rebase(owner.command);
}

// The worktree git registers for the artifact, opened at its git directory, where its mark lies;
// none without one. Nothing is read but git's files of the worktree: the commands' own reads
// come first.
std::optional<tg::Repository> open_worktree(const tg::Repository& main,
                                            std::string_view artifact_id) {
    if (tg::artifact_id_refusal(artifact_id)) return std::nullopt;
    // The code root is the main repository: its git directory holds the worktrees' entries.
    const std::filesystem::path git_dir = main.git_dir() / "worktrees" / std::string(artifact_id);
    std::error_code error;
    if (!std::filesystem::is_directory(git_dir, error)) return std::nullopt;
    return open(git_dir);
}

// The JSON error with the kept files added as "kept".
CliError with_kept(const CliError& error, std::span<const std::string> kept) {
    nlohmann::json value = *error.json_value();
    value["kept"] = kept;
    return CliError::json(value);
}

// The refusal of the checkout that carries the mark of `owner`.
CliError cut_off_refusal(const tg::Repository& repository, const mark::Owner& owner,
                         std::string_view artifact_id, OutputFormat format,
                         std::string_view program) {
    return git_refusal(format, artifact_id,
                       mark::refusal_text(workdir_of(repository), owner, program), CUT_OFF_STATUS);
}

// The refusal of a command that would change what the command of `owner`, still running, changes.
CliError under_way_refusal(const mark::Owner& owner, std::string_view artifact_id,
                           OutputFormat format) {
    return git_refusal(format, artifact_id, mark::under_way_text(owner), UNDER_WAY_STATUS);
}

// The refusal of the checkout that carries the mark found.
CliError mark_refusal(const tg::Repository& repository, const mark::Found& found,
                      std::string_view artifact_id, OutputFormat format, std::string_view program) {
    if (found.under_way) return under_way_refusal(found.mark.owner, artifact_id, format);
    return cut_off_refusal(repository, found.mark.owner, artifact_id, format, program);
}

using Kept = std::optional<std::vector<std::string>>;

Result<Kept, CliError> finish_cut_off(const tg::Repository& repository, const mark::Owner& owner,
                                      OutputFormat format, std::string_view program,
                                      Then then = Then::GoOn) {
    auto met = mark::MarkedCheckout::take_over(repository);
    if (!met.ok()) return err(CliError::parse(std::move(met).error()));
    if (met->running) {
        return err(under_way_refusal(met->running->owner, owner.artifact_id, format));
    }
    if (!met->taken) return Kept();
    mark::MarkedCheckout& taken = *met->taken;
    if (!takes_over(taken.mark(), owner)) {
        return err(
            cut_off_refusal(repository, taken.mark().owner, owner.artifact_id, format, program));
    }
    if (auto held = taken.take_over_own_locks()) return err(CliError::parse(std::move(*held)));
    const auto cannot_finish = [&](const tg::GitError& error) {
        return CliError::parse(fmt::format("Cannot finish the checkout of {} that was cut off: {}",
                                           workdir_of(repository).string(), error.text()));
    };
    // Cut off before it changed anything: the command runs afresh, every check it makes before a
    // change made again on what the user did since, so the mark and the lock go and no checkout
    // is finished.
    if (taken.changed_nothing()) {
        if (auto dropped = taken.done(); !dropped.ok()) return err(cannot_finish(dropped.error()));
        return Kept();
    }
    auto finished = then == Then::Abort ? taken.finish_for_abort() : taken.finish();
    if (!finished.ok()) return err(cannot_finish(finished.error()));
    tell_finished(*finished, taken.mark().owner);
    return Kept(std::move(finished->kept));
}

}  // namespace

std::string kept_text(std::span<const std::string> kept) {
    if (kept.empty()) return {};
    return fmt::format("Kept {} file(s) changed since, as they are: {}\n", kept.size(),
                       fmt::join(kept, ", "));
}

Result<void, CliError> refuse_cut_off(const tg::Repository& repository,
                                      std::string_view artifact_id, OutputFormat format,
                                      std::string_view program) {
    const auto found = TRY(find_mark(repository));
    if (!found) return Ok{};
    return err(mark_refusal(repository, *found, artifact_id, format, program));
}

Result<void, CliError> refuse_cut_off(const std::filesystem::path& repo_path,
                                      std::string_view artifact_id, OutputFormat format,
                                      std::string_view program) {
    const auto repository = open(repo_path);
    if (!repository) return Ok{};
    return refuse_cut_off(*repository, artifact_id, format, program);
}

Result<void, CliError> refuse_cut_off(const std::filesystem::path& repo_path) {
    const auto repository = open(repo_path);
    if (!repository) return Ok{};
    const auto found = TRY(find_mark(*repository));
    if (!found) return Ok{};
    if (found->under_way) return err(CliError::parse(mark::under_way_text(found->mark.owner)));
    return err(CliError::parse(mark::refusal_text(workdir_of(*repository), found->mark.owner)));
}

Result<Kept, CliError> finish_cut_off(const std::filesystem::path& repo_path,
                                      const mark::Owner& owner, OutputFormat format,
                                      std::string_view program, Then then) {
    const auto repository = open(repo_path);
    if (!repository) return Kept();
    return finish_cut_off(*repository, owner, format, program, then);
}

Result<Kept, CliError> finish_cut_off_step(const std::filesystem::path& repo_path,
                                           const std::optional<std::string>& artifact_id,
                                           std::string_view command, OutputFormat format,
                                           Then then) {
    const auto repository = open(repo_path);
    if (!repository) return Kept();
    if (artifact_id) {
        const mark::Owner owner{std::string(command), *artifact_id};
        const auto found = TRY(find_mark(*repository));
        if (found && !found->under_way && takes_over(found->mark, owner)) {
            return finish_cut_off(*repository, owner, format, "tarvic", then);
        }
    }
    TRY(refuse_cut_off(repo_path));
    return Kept();
}

CliError nothing_committed(OutputFormat format, const mark::Owner& owner,
                           std::span<const std::string> kept, std::string_view message,
                           std::string_view program, KeptNamed named) {
    std::string text = fmt::format(
        "Nothing was committed: the files {} hold neither the version before nor the one after "
        "the cut-off {}; look at them, then run `{} artifact sync -m {} {}` again.",
        named == KeptNamed::Above ? "above" : "in `kept`", owner.command, program,
        shell_word(message), owner.artifact_id);
    if (format != OutputFormat::Json) return CliError::parse(std::move(text));
    return with_kept(git_refusal(format, owner.artifact_id, std::move(text), "kept_files"), kept);
}

Result<std::string, CliError> naming_kept(Result<std::string, CliError> answer, const Kept& kept,
                                          std::string_view artifact_id, OutputFormat format) {
    if (!kept || format != OutputFormat::Json) return answer;
    if (answer.ok()) return answer;
    CliError error = std::move(answer).error();
    if (error.json_value() == nullptr) {
        const bool bare = error.kind() == CliError::Kind::Parse;
        error =
            git_refusal(format, artifact_id, bare ? error.payload() : error.message(), "failed");
    }
    return err(with_kept(error, *kept));
}

std::string kept_json(std::span<const std::string> kept) {
    std::string text = "[";
    for (const std::string& path : kept) {
        if (text.size() > 1) text += ",";
        text += json::quote(path);
    }
    return text + "]";
}

Result<void, CliError> refuse_held_lock(const tg::Repository& repository) {
    std::vector<std::string> references;
    if (auto branch = tg::repo::head_target(repository)) references.push_back(std::move(*branch));
    if (auto held = tg::lock_files::held_refusal(repository, references)) {
        return err(CliError::parse(std::move(*held)));
    }
    return Ok{};
}

Result<void, CliError> refuse_held_lock(const std::filesystem::path& repo_path) {
    const auto repository = open(repo_path);
    if (!repository) return Ok{};
    return refuse_held_lock(*repository);
}

Result<void, CliError> check_start_working(const std::filesystem::path& code_root,
                                           std::string_view artifact_id, OutputFormat format,
                                           std::string_view program) {
    const auto main = open(code_root);
    if (!main) return Ok{};
    if (auto worktree = open_worktree(*main, artifact_id)) {
        TRY(refuse_cut_off(*worktree, artifact_id, format, program));
    }
    return Ok{};
}

Result<void, CliError> check_stop_working(const std::filesystem::path& code_root,
                                          std::string_view artifact_id, bool keep_branch,
                                          bool keep_worktree, OutputFormat format,
                                          std::string_view program) {
    const auto main = open(code_root);
    if (!main) return Ok{};
    tg::worktree_removal::remove_leftovers(*main);
    // The worktree is checked for work before it is removed; the code root is switched from the
    // branch, or the switch a cut-off stop left there finished: each reads its index.
    constexpr std::string_view VERB = "stop working";
    if (!keep_worktree) {
        if (auto worktree = open_worktree(*main, artifact_id)) {
            TRY(refuse_cut_off(*worktree, artifact_id, format, program));
            TRY(refuse_unreadable_index(*worktree, VERB));
        }
    }
    if (!keep_branch) {
        const bool on_branch = tg::repo::get_current_branch_name(*main).value_or(std::string()) ==
                               artifact_branch(artifact_id);
        const auto mark = mark::read(*main);
        if (on_branch || (mark.ok() && *mark)) TRY(refuse_unreadable_index(*main, VERB));
        TRY(finish_cut_off(*main, {"stop-working", std::string(artifact_id)}, format, program));
    }
    return Ok{};
}

std::optional<std::string> cut_off_notice(const tg::Repository& main, std::string_view artifact_id,
                                          std::string_view program) {
    std::optional<std::string> refusal =
        tg::worktree::unfinished_refusal(main, artifact_id, program);
    if (!refusal) {
        const auto worktree = open_worktree(main, artifact_id);
        const tg::Repository& checkout = worktree ? *worktree : main;
        const auto found = mark::find(checkout);
        // A mark that cannot be read: the commands that would change files say so. One whose
        // command still runs leaves no state behind yet.
        if (!found.ok() || !*found || (*found)->under_way) return std::nullopt;
        refusal = mark::refusal_text(workdir_of(checkout), (*found)->mark.owner, program);
    }
    return first_sentence(*refusal);
}

}  // namespace tarvic::commands::git
