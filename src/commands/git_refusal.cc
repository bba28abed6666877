// The refusals of the artifact git commands in their two forms.
#include "commands/git_refusal.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "git/artifact_id.h"
#include "git/diff/index_form.h"
#include "git/repo.h"
#include "git/workflow/worktree_add.h"

namespace tarvic::commands::git {
namespace {

// The characters a shell takes as they are within a word: letters and digits (a byte of a
// character beyond ASCII among them), "." "_" "-" "/" and a few more. Any other (a space, a quote,
// "~", "$", "*") calls for quotes.
bool plain_for_shell(char c) {
    // The cast matters where char is signed: the first byte of "ü", 0xC3, would be negative there
    // and fail the comparison, and the word would be quoted without need.
    return is_portable_file_name_char(c) || static_cast<unsigned char>(c) >= 0x80 ||
           std::string_view("/@%+=:,").find(c) != std::string_view::npos;
}

}  // namespace

// Each quote in the text is written as '\'' within the quotes.
std::string shell_word(std::string_view text) {
    // all_of is true for an empty text, which unquoted would vanish from the command line; the
    // extra test sends it on to be written as ''.
    if (!text.empty() && std::all_of(text.begin(), text.end(), plain_for_shell)) {
        return std::string(text);
    }
    std::string word = "'";
    // A single-quoted shell string has no escape, so the quote is closed, an escaped one written
    // and the string opened again: it's becomes 'it'\''s'.
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string advised_program(const std::optional<std::filesystem::path>& project_dir) {
    if (!project_dir) return "tarvic";
    std::error_code error;
    // A relative folder is resolved against the current directory, so the advice also works from
    // elsewhere. If that fails, the folder is shown as it was given. Quoting comes last, on the
    // text as finally shown.
    std::filesystem::path folder = std::filesystem::absolute(*project_dir, error);
    if (error) folder = *project_dir;
    return "tarvic --project " + shell_word(::tarvic::git::repo::shown_path(folder));
}

std::string artifact_branch(std::string_view id) { return "artifact/" + std::string(id); }

CliError git_refusal(OutputFormat format, std::string_view artifact_id, std::string message,
                     std::string_view status, std::optional<std::size_t> count) {
    // The status and the count are dropped in this form, so whatever a human reader needs must
    // already be in the message.
    if (format != OutputFormat::Json) return CliError::parse(std::move(message));
    nlohmann::json value = {{"artifact_id", artifact_id},
                            {"branch", "artifact/" + std::string(artifact_id)},
                            {"message", std::move(message)},
                            {"status", status}};
    // Tests whether a count was given, not its value: a count of 0 is still written, and an absent
    // one leaves the key out instead of giving null.
    if (count) value["count"] = *count;
    return CliError::json(value);
}

Result<void, CliError> refuse_unfinished_worktree(const std::filesystem::path& code_root,
                                                  std::string_view artifact_id,
                                                  std::string_view program) {
    // An answer here is the refusal's text, and none means the command may go on. There is no
    // format parameter, so JSON callers get a parse error as well.
    if (auto refusal =
            ::tarvic::git::worktree::unfinished_refusal(code_root, artifact_id, program)) {
        return err(CliError::parse(std::move(*refusal)));
    }
    return Ok{};
}

Result<void, CliError> refuse_unreadable_index(const ::tarvic::git::Repository& repository,
                                               std::string_view verb) {
    namespace diff = ::tarvic::git::diff;
    const auto found = diff::unreadable_index_file(::tarvic::git::repo::index_file(repository));
    if (!found) return Ok{};
    return err(CliError::parse(
        diff::unreadable_index_text(verb, ::tarvic::git::repo::shown_workdir(repository), *found)));
}

Result<void, CliError> refuse_unreadable_index(const std::filesystem::path& repo_path,
                                               std::string_view verb) {
    auto opened = ::tarvic::git::repo::open(repo_path);
    // Not being able to open the repository counts as a pass here, so success does not prove that
    // the index was read.
    if (!opened.ok()) return Ok{};
    return refuse_unreadable_index(*opened, verb);
}

Result<std::optional<::tarvic::git::ArtifactLock>, CliError> hold_artifact(
    const std::filesystem::path& code_root, std::string_view artifact_id, std::string_view command,
    OutputFormat format) {
    namespace tg = ::tarvic::git;
    // Success with an empty optional means that no lock is held. A caller that needs the lock must
    // look inside the result, not only at ok().
    if (tg::artifact_id_refusal(artifact_id)) return std::optional<tg::ArtifactLock>();
    auto opened = tg::repo::open(code_root);
    if (!opened.ok()) return std::optional<tg::ArtifactLock>();
    auto held = tg::ArtifactLock::take(*opened, artifact_id, command);
    if (held.ok()) return std::optional<tg::ArtifactLock>(std::move(held).value());
    std::string text = held.error().message();
    // The two kinds of failure are told apart by their text alone: only the sentence that
    // is_under_way_text recognizes for this artifact gets the "under_way" status, and any other is
    // a plain parse error. The lock's wording and that check must therefore change together.
    if (!tg::is_under_way_text(text, artifact_id)) return err(CliError::parse(std::move(text)));
    return err(git_refusal(format, artifact_id, std::move(text), "under_way"));
}

CliError commit_refusal(OutputFormat format, std::string_view artifact_id,
                        ::tarvic::git::commit::CommitFailure failure) {
    // Without a blocker there is no status word to report, so the text goes out as a parse error
    // even when JSON was asked for.
    if (!failure.blocker) return CliError::parse(std::move(failure.text));
    return git_refusal(format, artifact_id, std::move(failure.text),
                       ::tarvic::git::staging::commit_blocker_status(*failure.blocker));
}

}  // namespace tarvic::commands::git
