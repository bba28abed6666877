// The uncommitted-work tests through libgit2's status list.
#include "git/workflow/uncommitted.h"

#include <git2.h>

#include <memory>
#include <string_view>

#include "git/repo.h"

namespace tarvic::git::uncommitted {
namespace {

struct StatusListFree {
    void operator()(git_status_list* list) const { git_status_list_free(list); }
};
using StatusListPtr = std::unique_ptr<git_status_list, StatusListFree>;

Result<StatusListPtr, GitError> status_list(const Repository& repository, unsigned flags) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags = flags;
    git_status_list* raw = nullptr;
    const int code = git_status_list_new(&raw, repository.get(), &options);
    if (code < 0) return err(last_error(code));
    return StatusListPtr(raw);
}

const char* entry_path(const git_status_entry& entry) {
    if (entry.head_to_index != nullptr && entry.head_to_index->new_file.path != nullptr) {
        return entry.head_to_index->new_file.path;
    }
    if (entry.index_to_workdir != nullptr) return entry.index_to_workdir->new_file.path;
    return nullptr;
}

bool is_reserved(const char* path) {
    return path != nullptr && std::string_view(path).starts_with(".tarvic");
}

}  // namespace

Result<bool, GitError> has_uncommitted_changes(const Repository& repository, Reserved reserved) {
    // Untracked files are not listed: the index is not refreshed and untracked files are left out.
    const StatusListPtr list = TRY(status_list(repository, GIT_STATUS_OPT_NO_REFRESH));
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (entry == nullptr) continue;
        if ((entry->status & (GIT_STATUS_IGNORED | GIT_STATUS_WT_NEW)) != 0) continue;
        if (reserved == Reserved::Skip && is_reserved(entry_path(*entry))) continue;
        return true;
    }
    return false;
}

Result<bool, GitError> has_unsaved_work(const Repository& repository) {
    const StatusListPtr list = TRY(status_list(repository, GIT_STATUS_OPT_INCLUDE_UNTRACKED));
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (entry != nullptr && (entry->status & GIT_STATUS_IGNORED) == 0) return true;
    }
    return false;
}

}  // namespace tarvic::git::uncommitted
