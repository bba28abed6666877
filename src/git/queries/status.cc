// Working-directory status through libgit2's status list, and the stash count.
#include "git/queries/status.h"

#include <git2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/unicode.h"
#include "git/diff/workdir_diff.h"
#include "git/errors.h"
#include "git/handles.h"
#include "git/objects/loose_backend.h"
#include "git/repo.h"

namespace tarvic::git::status {
namespace {

// Reads libgit2's status list and turns it into a map of path to status word, a count of
// uncommitted files, or a yes or no. All of these pass through walk(), which corrects the status
// bits, skips entries left with none, and stops as soon as the visitor returns false. The count
// and the yes or no also filter entries through counts(), while the map takes untracked files and
// applies no such filter. Stashes are counted separately, through a repository handle of their
// own.
constexpr std::string_view RESERVED_PREFIX = ".tarvic";

using StatusListPtr = std::unique_ptr<git_status_list, void (*)(git_status_list*)>;

Result<StatusListPtr, GitError> status_list(git_repository* repository, unsigned int flags) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags = flags;
    git_status_list* raw = nullptr;
    const int code = git_status_list_new(&raw, repository, &options);
    // The error is read straight away, because a later libgit2 call may replace it.
    if (code < 0) return err(last_error(code));
    return StatusListPtr(raw, git_status_list_free);
}

// Prefers the staged side, and the new name over the old, so a staged rename is reported under its
// new path. The pointer belongs to the status list and is valid only while that lives; a visitor
// that keeps the path must copy it.
const char* entry_path(const git_status_entry& entry) {
    if (entry.head_to_index != nullptr) {
        return entry.head_to_index->new_file.path != nullptr ? entry.head_to_index->new_file.path
                                                             : entry.head_to_index->old_file.path;
    }
    if (entry.index_to_workdir != nullptr) {
        return entry.index_to_workdir->new_file.path != nullptr
                   ? entry.index_to_workdir->new_file.path
                   : entry.index_to_workdir->old_file.path;
    }
    return nullptr;
}

// Several bits can be set at once, so the order of the tests decides: a file newly staged and then
// edited is "added", not "modified". Other states, such as a type change or a conflict, give no
// word.
std::optional<std::string> status_word(unsigned int status) {
    if (status & (GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW)) return "added";
    if (status & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_WT_MODIFIED)) return "modified";
    if (status & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) return "deleted";
    if (status & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return "renamed";
    return std::nullopt;
}

// Whether a status entry is uncommitted work: not ignored, not untracked, not reserved.
bool counts(unsigned int status, const char* path) {
    if (status & (GIT_STATUS_IGNORED | GIT_STATUS_WT_NEW)) return false;
    // A path that cannot be read as UTF-8 is not compared with the prefix and counts as work.
    if (path == nullptr || !unicode::is_valid_utf8(path)) return true;
    // A plain prefix test without a slash: .tarvic/x is left out, and so is a file named
    // .tarvic-notes.
    return !std::string_view(path).starts_with(RESERVED_PREFIX);
}

// Visits the uncommitted entries until `visit` returns false.
template <class Visit>
Result<void, std::string> each_uncommitted(const Repository& repository, Visit visit) {
    // NO_REFRESH compares with the index as the repository already holds it, without reloading it
    // from disk. Entries that do not count return true without calling `visit`, so the walk goes
    // on past them.
    auto walked = each_status(
        repository, GIT_STATUS_OPT_NO_REFRESH,
        [&](unsigned int status, const char* path) { return !counts(status, path) || visit(); });
    if (!walked.ok()) return err(walked.error().text());
    return Ok{};
}

// The status bits of a status entry as git sees them: the deletion of an absent skip-worktree
// file taken out.
unsigned int as_git_sees(const git_status_entry& entry, git_index* index) {
    unsigned int status = entry.status;
    // The index is looked up only for files missing from disk. A sole WT_DELETED drops to 0, which
    // is GIT_STATUS_CURRENT, so walk() skips the entry; a file also modified in the index keeps
    // that bit. Without an index the status stays as it was.
    if ((status & GIT_STATUS_WT_DELETED) != 0 && index != nullptr &&
        entry.index_to_workdir != nullptr &&
        diff::skips_worktree(index, entry.index_to_workdir->old_file.path)) {
        status &= ~static_cast<unsigned int>(GIT_STATUS_WT_DELETED);
    }
    return status;
}

// Walks a status list made through `repository` as each_status does.
Result<void, GitError> walk(git_repository* repository, unsigned int flags,
                            const std::function<bool(unsigned int, const char*)>& visit) {
    const StatusListPtr list = TRY(status_list(repository, flags));
    // The index the status list compared, which the repository holds.
    git_index* raw = nullptr;
    // The call hands out a reference that IndexPtr releases. If it fails the pointer is null and
    // the walk goes on with uncorrected bits.
    const IndexPtr index(git_repository_index(&raw, repository) == 0 ? raw : nullptr);
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (entry == nullptr) continue;
        const unsigned int status = as_git_sees(*entry, index.get());
        // Stopping early is not an error: the walk still ends in Ok.
        if (status != GIT_STATUS_CURRENT && !visit(status, entry_path(*entry))) break;
    }
    return Ok{};
}

}  // namespace

Result<void, GitError> each_status(const Repository& repository, unsigned int flags,
                                   const std::function<bool(unsigned int, const char*)>& visit) {
    return walk(repository.get(), flags, visit);
}

Result<StatusMap, std::string> get_git_status_map(const std::filesystem::path& path) {
    // Takes a path and not an open Repository, so libgit2 has to be initialized here before its
    // first use.
    ensure_initialized();
    git_repository* raw = nullptr;
    int code = open_repository_handle(&raw, path, 0);
    if (code < 0) return err("Failed to open git repository: " + last_error(code).text());
    const RepositoryPtr repository(raw);
    StatusMap map;
    // Recursing lists each file of a new folder by itself instead of the folder as one entry.
    // Untracked files carry WT_NEW and so appear as "added".
    auto walked = walk(repository.get(),
                       GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS,
                       [&](unsigned int status, const char* name) {
                           // Names that are not UTF-8 are left out of the map, though counts()
                           // includes them. Returning true carries on with the next entry.
                           if (name == nullptr || !unicode::is_valid_utf8(name)) return true;
                           if (auto word = status_word(status)) {
                               map.insert_or_assign(name, std::move(*word));
                           }
                           return true;
                       });
    if (!walked.ok()) return err("Failed to get git status: " + walked.error().text());
    return map;
}

Result<std::size_t, std::string> count_uncommitted_files(const Repository& repository) {
    std::size_t count = 0;
    // Returns true each time, so the walk reaches the end and every counted entry adds one.
    TRY(each_uncommitted(repository, [&] {
        ++count;
        return true;
    }));
    return count;
}

Result<bool, std::string> has_uncommitted_changes(const Repository& repository) {
    bool found = false;
    // Returns false at the first hit, which ends the walk without visiting the rest.
    TRY(each_uncommitted(repository, [&] {
        found = true;
        return false;
    }));
    return found;
}

}  // namespace tarvic::git::status

namespace tarvic::git::stash {

std::size_t count_stashes(const std::filesystem::path& path) {
    ensure_initialized();
    git_repository* raw = nullptr;
    // A path that cannot be opened reports 0 stashes, the same as a repository without any.
    // NO_SEARCH keeps libgit2 from looking for a repository in the parent folders.
    if (open_repository_handle(&raw, path, GIT_REPOSITORY_OPEN_NO_SEARCH) < 0) return 0;
    const RepositoryPtr repository(raw);
    // Passed to the callback as its payload, because a C callback cannot capture. The result of
    // the walk is dropped, so a failure leaves whatever was counted up to then.
    std::size_t count = 0;
    (void)git_stash_foreach(
        repository.get(),
        [](std::size_t, const char*, const git_oid*, void* payload) {
            ++*static_cast<std::size_t*>(payload);
            // Zero tells libgit2 to go on to the next stash.
            return 0;
        },
        &count);
    return count;
}

}  // namespace tarvic::git::stash
