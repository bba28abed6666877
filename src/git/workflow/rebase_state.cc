// Reading a rebase's state on disk, and carrying a finish cut off after it moved the branch
// through.
#include "git/workflow/rebase_state.h"

#include <git2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "git/repo.h"
#include "platform/io.h"

namespace tarvic::git::rebase_state {
namespace {

namespace stdfs = std::filesystem;

stdfs::path state_folder(const Repository& repository) {
    return repository.git_dir() / "rebase-merge";
}

// The state's file without its line ends; none where it cannot be read.
std::optional<std::string> state_line(const Repository& repository, const char* name) {
    // A file that is there but empty gives an empty string, not none; only a failed read gives
    // none.
    auto text = platform::read_file(state_folder(repository) / name);
    if (!text.ok()) return std::nullopt;
    std::string line = std::move(text).value();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The commit the finish moves the branch to: the last one the rebase made (the new id of the
// last line of "rewritten", "{old} {new}" a line), else, where it made none, the one it rebases
// onto.
std::optional<ObjectId> finish_target(const Repository& repository) {
    const auto rewritten = platform::read_file(state_folder(repository) / "rewritten");
    // A missing file is a normal state, a rebase that made no commit, and falls through to "onto".
    // Any other failure must answer none: taking "onto" then could match the branch against the
    // wrong commit.
    if (!rewritten.ok() && rewritten.error() != std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    std::string_view text = rewritten.ok() ? std::string_view(*rewritten) : std::string_view();
    while (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty()) {
        const auto onto = state_line(repository, "onto");
        return onto ? ObjectId::from_hex(*onto) : std::nullopt;
    }
    // With a single line, rfind answers npos, and npos + 1 wraps to 0, so the whole text is taken.
    // For "a b\nc d" the line is "c d" and the id read is "d".
    const std::string_view line = text.substr(text.rfind('\n') + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return ObjectId::from_hex(line.substr(space + 1));
}

// Whether the index, free of conflicts, holds HEAD's tree: the change of the step under way is in
// HEAD already. Not where either cannot be read.
bool index_holds_head(const Repository& repository) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository.get()) < 0) return false;
    const IndexPtr index(raw_index);
    // The index object is cached in the repository, so it is read again if the file changed on
    // disk. Conflicts are refused before the diff.
    if (git_index_read(index.get(), 0) < 0 || git_index_has_conflicts(index.get())) return false;
    git_object* raw_tree = nullptr;
    // Peeling to the tree is what makes the cast below valid: the object is a git_tree, not HEAD's
    // commit.
    if (git_revparse_single(&raw_tree, repository.get(), "HEAD^{tree}") < 0) return false;
    const TreePtr tree(reinterpret_cast<git_tree*>(raw_tree));
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_index(&raw_diff, repository.get(), tree.get(), index.get(), nullptr) < 0) {
        return false;
    }
    const DiffPtr diff(raw_diff);
    return git_diff_num_deltas(diff.get()) == 0;
}

// Whether every operation was taken and its change is in HEAD.
bool all_steps_done(const Repository& repository, git_rebase* rebase) {
    const std::size_t count = git_rebase_operation_entrycount(rebase);
    if (count == 0) return true;
    // Operations count from 0: of three, the current one must be 2. Where none was started,
    // libgit2 answers GIT_REBASE_NO_OPERATION, the largest size_t, which fails here since count is
    // not 0.
    if (git_rebase_operation_current(rebase) != count - 1) return false;
    // A last step whose change was upstream already gets no line in "rewritten", so the index is
    // asked as well.
    if (current_committed(repository, rebase)) return true;
    return index_holds_head(repository);
}

// Whether HEAD names `commit` detached, or names `branch`.
bool head_at(const Repository& repository, const std::string& branch, const ObjectId& commit) {
    // When HEAD names a branch only the name is compared; finish_cut_off has checked by then that
    // the branch stands at the commit.
    if (const auto target = repo::head_target(repository)) return *target == branch;
    git_oid head;
    return git_reference_name_to_id(&head, repository.get(), "HEAD") == 0 &&
           ObjectId::from(head) == commit;
}

}  // namespace

std::string rebased_branch(const Repository& repository) {
    // An unreadable file and an empty one both end as the empty string, which finish_cut_off turns
    // away by its prefix check.
    return state_line(repository, "head-name").value_or("");
}

bool current_committed(const Repository& repository, git_rebase* rebase) {
    const std::size_t current = git_rebase_operation_current(rebase);
    // With no operation started, none is waiting for its commit.
    if (current == GIT_REBASE_NO_OPERATION) return true;
    const git_rebase_operation* operation = git_rebase_operation_byindex(rebase, current);
    if (operation == nullptr) return false;
    const auto rewritten = platform::read_file(state_folder(repository) / "rewritten");
    if (!rewritten.ok()) return false;
    // The trailing space ties the match to the whole first id of a line, so a commit that appears
    // only as a new id doesn't count.
    const std::string line_start = ObjectId::from(operation->id).hex() + " ";
    std::string_view rest = *rewritten;
    while (!rest.empty()) {
        if (rest.starts_with(line_start)) return true;
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

bool finish_cut_off(const Repository& repository, git_rebase* rebase) {
    const std::string branch = rebased_branch(repository);
    if (!branch.starts_with("refs/heads/")) return false;
    const auto target = finish_target(repository);
    if (!target) return false;
    git_oid tip;
    if (git_reference_name_to_id(&tip, repository.get(), branch.c_str()) < 0 ||
        ObjectId::from(tip) != *target || !head_at(repository, branch, *target)) {
        return false;
    }
    // The tip and HEAD matching isn't enough. Paused at the second of three steps, a branch moved
    // by hand to HEAD passes the checks above, but the current operation is 1, not 2, so this is
    // no finish.
    return all_steps_done(repository, rebase);
}

Result<void, GitError> carry_finish_through(const Repository& repository) {
    const std::string branch = rebased_branch(repository);
    // Expects finish_cut_off to have answered true. HEAD goes first and the state last: if setting
    // HEAD fails, the folder is still there for another try, and if the removal fails, the next
    // call finds HEAD right and only removes.
    if (repo::head_target(repository) != branch) {
        const int code = git_repository_set_head(repository.get(), branch.c_str());
        if (code < 0) return err(last_error(code));
    }
    return remove(repository);
}

int copy_notes(const Repository& repository) {
    git_config* raw_config = nullptr;
    // libgit2 hands out config strings only from a snapshot, and `notes` points into it, so
    // `config` has to live until the last use of `notes`.
    int code = git_repository_config_snapshot(&raw_config, repository.get());
    if (code < 0) return code;
    const ConfigPtr config(raw_config);
    // Git's default: the value stays 1 when the key is absent.
    int rewrite = 1;
    code = git_config_get_bool(&rewrite, config.get(), "notes.rewrite.rebase");
    if (code < 0 && code != GIT_ENOTFOUND) return code;
    const char* notes = nullptr;
    // Copying switched off is treated like an unset "notes.rewriteRef": both end in 0 with no
    // error left set.
    code = rewrite != 0 ? git_config_get_string(&notes, config.get(), "notes.rewriteRef")
                        : GIT_ENOTFOUND;
    if (code == GIT_ENOTFOUND) git_error_clear();
    if (code < 0) return code == GIT_ENOTFOUND ? 0 : code;
    // Absent where the rebase made no commit.
    const auto rewritten = platform::read_file(state_folder(repository) / "rewritten");
    std::string_view rest = rewritten.ok() ? std::string_view(*rewritten) : std::string_view();
    constexpr std::size_t HEX = 40;
    SignaturePtr committer;
    while (!rest.empty()) {
        // "{from} {to}" a line.
        const std::string_view line = rest.substr(0, rest.find('\n'));
        // A last line without a newline is the reason for the min: with 81 characters left, 82
        // would run past the end.
        rest.remove_prefix(std::min(line.size() + 1, rest.size()));
        const auto from = ObjectId::from_hex(line.substr(0, HEX));
        // A full line is 81 characters: 40, a space, 40. The size check keeps substr(41) within
        // the line, at worst giving an empty id, and a line that doesn't parse is skipped.
        const auto to = line.size() > HEX ? ObjectId::from_hex(line.substr(HEX + 1)) : std::nullopt;
        if (!from || !to) continue;
        git_oid from_id;
        git_oid to_id;
        from->to(from_id);
        to->to(to_id);
        git_note* raw_note = nullptr;
        code = git_note_read(&raw_note, repository.get(), notes, &from_id);
        // A commit without a note is ordinary, so the error is cleared and the loop goes on.
        if (code == GIT_ENOTFOUND) {
            git_error_clear();
            continue;
        }
        if (code < 0) return code;
        const std::unique_ptr<git_note, void (*)(git_note*)> note(raw_note, git_note_free);
        // Made at the first note found and reused after that, so a rebase without notes needs no
        // identity. Where none is configured, "unknown" stands in, and the error of the failed
        // lookup is cleared.
        if (!committer) {
            git_signature* raw = nullptr;
            if (git_signature_default(&raw, repository.get()) < 0 &&
                (code = git_signature_now(&raw, "unknown", "unknown")) < 0) {
                return code;
            }
            git_error_clear();
            committer.reset(raw);
        }
        git_oid made;
        // The final 0 means no overwriting: an existing note on the new commit ends the copy with
        // GIT_EEXISTS, and notes copied for earlier lines stay.
        code = git_note_create(&made, repository.get(), notes, git_note_author(note.get()),
                               committer.get(), &to_id, git_note_message(note.get()), 0);
        if (code < 0) return code;
    }
    return 0;
}

Result<void, GitError> remove(const Repository& repository) {
    std::error_code error;
    // A folder already gone is no error here, so removing twice succeeds. A failure partway can
    // leave the folder with some of its files removed.
    stdfs::remove_all(state_folder(repository), error);
    if (error) {
        return err(GitError{
            -1, 0, "Cannot remove " + state_folder(repository).string() + ": " + error.message()});
    }
    return Ok{};
}

}  // namespace tarvic::git::rebase_state
