// The diffs against the working directory through the index, and the scan of the working
// directory on its own thread.
#include "git/diff/workdir_diff.h"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "git/diff/index_file.h"
#include "git/diff/tree_diff.h"
#include "git/objects/lookup.h"

namespace tarvic::git::diff {

using objects::failure_text;

namespace {

// Whether something stands at `path` whose size or modification time is no longer the one its
// entry recorded. Nothing there is no file to misread: libgit2 takes it for deleted (or the
// deletion is held back, and the entry's blob read).
bool file_changed(const std::filesystem::path& workdir, std::string_view path, std::uint32_t size,
                  std::int32_t mtime_seconds, std::uint32_t mtime_nanoseconds) {
    struct stat info {};
    // The link itself is looked at, not its target, as the entry of a symbolic link describes the
    // link.
    if (::lstat((workdir / path).c_str(), &info) != 0) return false;
    // Sizes and times are cut to the index's 32-bit fields before comparing, so a file of 4 GiB
    // and 5 bytes matches an entry size of 5.
    return static_cast<std::uint32_t>(info.st_size) != size ||
           static_cast<std::int32_t>(info.st_mtim.tv_sec) != mtime_seconds ||
           static_cast<std::uint32_t>(info.st_mtim.tv_nsec) != mtime_nanoseconds;
}

bool uncompared_file_changed(const std::filesystem::path& workdir, const git_index_entry& entry) {
    const bool uncompared = (entry.flags & GIT_INDEX_ENTRY_VALID) != 0 ||
                            (entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
    return uncompared && file_changed(workdir, entry.path, entry.file_size, entry.mtime.seconds,
                                      entry.mtime.nanoseconds);
}

// Git's order: by path bytes, then by stage, each (path, stage) once.
bool in_order(const git_index_entry& previous, const git_index_entry& entry) {
    // Bytes decide, not path components: "a-b" comes before "a/b", as '-' is 0x2D and '/' is 0x2F.
    // Two entries with the same path and stage give false, so a duplicate counts as out of order.
    const int order = std::strcmp(previous.path, entry.path);
    return order < 0 ||
           (order == 0 && git_index_entry_stage(&previous) < git_index_entry_stage(&entry));
}

}  // namespace

bool may_misread_workdir(git_index* index, const IndexFile* checked,
                         const std::filesystem::path& workdir) {
    if (checked != nullptr) {
        return std::any_of(checked->uncompared.begin(), checked->uncompared.end(),
                           [&](const TrackedFile& file) {
                               return file_changed(workdir, file.path, file.size,
                                                   file.mtime_seconds, file.mtime_nanoseconds);
                           });
    }
    const git_index_entry* previous = nullptr;
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if ((previous != nullptr && !in_order(*previous, *entry)) ||
            uncompared_file_changed(workdir, *entry)) {
            return true;
        }
        previous = entry;
    }
    return false;
}

bool skips_worktree(git_index* index, const char* path) {
    // Stage 0 only: a path in conflict, held at stages 1 to 3, finds no entry and answers false.
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

std::vector<std::string> hold_back_kept_out(git_diff* to_workdir, git_index* index) {
    std::vector<std::string> held;
    const std::size_t count = git_diff_num_deltas(to_workdir);
    for (std::size_t i = 0; i < count; ++i) {
        // libgit2 offers no way to drop a delta; one unmodified is skipped by its merge.
        auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(to_workdir, i));
        if (delta->status != GIT_DELTA_DELETED || !skips_worktree(index, delta->old_file.path)) {
            continue;
        }
        delta->status = GIT_DELTA_UNMODIFIED;
        // The path is copied, so the list stays valid once the diff is freed.
        held.emplace_back(delta->old_file.path);
    }
    return held;
}

std::uint32_t workdir_flags() {
    return GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
           GIT_DIFF_SHOW_UNTRACKED_CONTENT;
}

Result<void, std::string> merge_workdir(git_diff* tree_to_index, const git_diff* to_workdir) {
    const int code = git_diff_merge(tree_to_index, to_workdir);
    if (code < 0) return err(failure_text(code));
    return Ok{};
}

NewSide merged_new_side(const git_diff* to_workdir) {
    return git_diff_num_deltas(to_workdir) > 0 ? NewSide::Workdir : NewSide::Objects;
}

WorkdirScan::WorkdirScan(const Repository& repository, git_index* index,
                         std::function<const WorkdirFindings*()> findings, Workers& workers)
    : m_index(index), m_findings(std::move(findings)) {
    auto handle = repo::open_alongside(repository, index);
    // With no handle there is no job, and take() makes the diff on the caller's thread.
    if (!handle.ok()) return;
    m_handle.emplace(std::move(handle).value());
    // Started last, as the worker may use the members at once. The job holds `this`, which is why
    // the destructor waits for it.
    m_job = workers.start([this] { scan(); });
}

void WorkdirScan::scan() {
    const WorkdirFindings none;
    const WorkdirFindings* found = m_findings ? m_findings() : nullptr;
    if (found == nullptr) found = &none;
    // Only a scan that will alter entries waits for the caller. take() and wait() release before
    // they wait on the job, so this cannot block for ever, even when the job runs on that same
    // thread.
    if (!found->modified.empty()) m_released.get_future().wait();
    // The entries changed, put back whatever happens.
    struct Changed {
        std::vector<std::pair<git_index_entry*, std::uint32_t>> entries;
        ~Changed() {
            for (const auto& [entry, size] : entries) entry->file_size = size;
        }
    } changed;
    changed.entries.reserve(found->modified.size());
    for (const auto& [path, size] : found->modified) {
        auto* entry = const_cast<git_index_entry*>(git_index_get_bypath(m_index, path.c_str(), 0));
        // A path without a stage-0 entry is passed over, and so is a size whose successor would
        // wrap to 0; such an entry keeps its own size.
        if (entry == nullptr || size + 1 == 0) continue;
        changed.entries.emplace_back(entry, entry->file_size);
        // One more than the size on disk can never match the file. With 100 bytes in both the
        // entry and the file but other content, the entry says 101 during the diff, so the sizes
        // differ; 100 is put back afterwards.
        entry->file_size = size + 1;
    }
    m_diff = index_to_workdir(*m_handle, m_index, workdir_flags(),
                              found->paths ? &*found->paths : nullptr);
    if (m_diff.ok()) put_back_sizes(m_diff->get(), changed.entries);
}

void WorkdirScan::put_back_sizes(
    git_diff* diff, const std::vector<std::pair<git_index_entry*, std::uint32_t>>& changed) {
    if (changed.empty()) return;
    std::unordered_map<std::string_view, std::uint32_t> sizes;
    sizes.reserve(changed.size());
    // The keys are views of the entries' own paths, so the index must keep these entries while the
    // map is in use.
    for (const auto& [entry, size] : changed) sizes.emplace(entry->path, size);
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff, i));
        if (delta->old_file.path == nullptr) continue;
        const auto size = sizes.find(delta->old_file.path);
        // Only the index side is mended; the new side keeps the size found in the working
        // directory.
        if (size != sizes.end()) delta->old_file.size = size->second;
    }
}

void WorkdirScan::release() {
    // Setting a promise twice throws, and both take() and the destructor come through here. The
    // flag is unguarded, so releases belong on one thread.
    if (!m_was_released) m_released.set_value();
    m_was_released = true;
}

Result<DiffPtr, std::string> WorkdirScan::take(const Repository& repository) {
    release();
    // The job's wait() is false only where the scan threw; a diff that came back as an error is
    // handed on as it is, not tried again. The result is moved out, so take() is good for one
    // call.
    if (m_job && m_job->wait()) return std::move(m_diff);
    // No handle of its own, or the scan failed: the diff is made here, in full.
    return index_to_workdir(repository, m_index, workdir_flags());
}

void WorkdirScan::wait() {
    // Released first, or a scan still waiting for it would never end and the destructor would
    // hang.
    release();
    if (m_job) (void)m_job->wait();
}

}  // namespace tarvic::git::diff
