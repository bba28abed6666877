// The index file read without libgit2, and the check of its files started at once.
#include "git/diff/early_check.h"

#include <git2.h>

#include <algorithm>

namespace tarvic::git::diff {
namespace {

// The threads of a check started early, beside the one starting libgit2.
constexpr std::size_t CHECK_THREADS = 3;

bool same_file(const TrackedFile& one, const TrackedFile& other) {
    return one.path == other.path && one.id == other.id && one.mode == other.mode &&
           one.size == other.size && one.inode == other.inode && one.uid == other.uid &&
           one.gid == other.gid && one.mtime_seconds == other.mtime_seconds &&
           one.mtime_nanoseconds == other.mtime_nanoseconds &&
           one.ctime_seconds == other.ctime_seconds &&
           one.ctime_nanoseconds == other.ctime_nanoseconds;
}

}  // namespace

CheckInput check_input(git_index* index, std::string root) {
    CheckInput input;
    input.settings.root = std::move(root);
    const std::size_t count = git_index_entrycount(index);
    input.files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr) continue;
        const bool other = GIT_INDEX_ENTRY_STAGE(entry) != 0 ||
                           entry->mode == GIT_FILEMODE_COMMIT ||
                           (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
        add_entry(input,
                  {entry->path, ObjectId::from(entry->id), entry->mode, entry->file_size,
                   entry->ino, entry->uid, entry->gid, entry->mtime.seconds,
                   entry->mtime.nanoseconds, entry->ctime.seconds, entry->ctime.nanoseconds},
                  other);
    }
    return input;
}

bool same_input(const CheckInput& one, const CheckInput& other) {
    const CheckSettings& a = one.settings;
    const CheckSettings& b = other.settings;
    return a.root == b.root && a.index_written == b.index_written &&
           a.other_paths == b.other_paths && a.attribute_directories == b.attribute_directories &&
           a.everywhere == b.everywhere &&
           std::equal(one.files.begin(), one.files.end(), other.files.begin(), other.files.end(),
                      same_file);
}

std::optional<EarlyCheck> check_early(const std::string& root, const std::filesystem::path& git_dir,
                                      ReadAhead* read_ahead) {
    EarlyCheck early;
    early.index = read_index_file(git_dir / "index");
    if (!early.index) return std::nullopt;
    early.index->input.settings.root = root;
    early.index->input.settings.threads = CHECK_THREADS;
    const CheckInput& input = early.index->input;
    const std::vector<TrackedFile>& files = input.files;
    // The blobs of the files whose content differs, read while the working directory is listed.
    const auto read_changed = [read_ahead, &files](const std::vector<CheckedFile>& changed) {
        std::vector<ObjectId> ids;
        for (const CheckedFile& file : changed) {
            if (file.same_content == false) ids.push_back(files[file.file].id);
        }
        read_ahead->start(std::move(ids));
    };
    early.result = check_tracked_files(files, input.settings,
                                       read_ahead != nullptr ? HashedHook(read_changed) : nullptr);
    return early;
}

std::optional<CacheTree> read_cache_tree(git_index* index) {
    const char* path = git_index_path(index);
    const git_oid* checksum = git_index_checksum(index);
    if (path == nullptr || checksum == nullptr) return std::nullopt;
    const auto file = read_index_file(path);
    if (!file || ObjectId::from(*checksum) != file->checksum) return std::nullopt;
    return file->cache_tree;
}

EarlyCheckRun start_early_check(const std::filesystem::path& code_root) {
    std::error_code error;
    const std::filesystem::path root =
        std::filesystem::absolute(code_root, error).lexically_normal();
    if (error || !std::filesystem::is_directory(root / ".git", error)) return {};
    EarlyCheckRun run;
    run.packed = std::make_shared<PackedBlobs>(root / ".git" / "objects");
    run.read_ahead = std::make_unique<ReadAhead>(run.packed);
    // The working directory as libgit2 names it, with a final slash.
    run.check = std::async(std::launch::async, [root, read_ahead = run.read_ahead.get()] {
        return check_early((root / "").string(), root / ".git", read_ahead);
    });
    return run;
}

}  // namespace tarvic::git::diff
