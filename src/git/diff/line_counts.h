// The added and deleted lines of each delta of a libgit2 diff, as its patch counts them. libgit2
// looks up attributes for every file it patches (several path resolutions and .gitattributes
// probes per file), which dominates the time of a diff of many small files. Where no attribute
// and no conversion setting can apply to a path, the two sides' contents are read here and
// patched from memory with the same diff options, giving the same counts; everywhere else the
// delta is patched by libgit2 itself, except a working-tree file that is empty where libgit2
// would read it (the diff records no other size for it): libgit2 1.5.1 frees a static buffer
// (and the process aborts) when it patches an empty file that a text or end-of-line attribute
// applies to, so such a file is counted here too, with its "diff" attribute deciding whether it
// is binary. Where no attribute applies, a file over libgit2's size limit is counted as binary
// without reading either side, as libgit2 counts it, and large sides are read in their turn
// (big_sides.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "git/diff/early_check.h"
#include "git/diff/line_diff.h"
#include "git/diff/packed_blobs.h"
#include "git/diff/workdir_check.h"
#include "git/handles.h"
#include "git/repo.h"

struct git_diff;

namespace tarvic::git::diff {

// What the counting in advance learned of the working directory, for a comparison of the index
// with it that can then take those files as they are found here.
struct WorkdirFindings {
    // Tracked regular files whose content differs from their entry's blob (path, size on disk).
    std::vector<std::pair<std::string, std::uint32_t>> modified;
    // The only paths at which the comparison can find anything; none where that is not known.
    std::optional<std::vector<std::string>> paths;
};

// Which side a diff's new files come from.
enum class NewSide { Workdir, Objects };

class LineCounter {
  public:
    // Reads once what decides whether attributes or conversions can apply: the repository's
    // conversion settings and its repository-wide, user and system attribute files. Packed blobs
    // are read through `packed` where given (which other counters may share); the counting is
    // shared out on `workers` where given, else done on the caller's thread.
    explicit LineCounter(const Repository& repository,
                         std::shared_ptr<PackedBlobs> packed = nullptr, Workers* workers = nullptr);
    // The packed blobs this counter reads, to share with another counter of the repository.
    const std::shared_ptr<PackedBlobs>& packed_blobs() const { return m_packed; }

    // The counts of delta `index` of `diff`, whose new side is `side`. Identical sides (same old
    // content, same new file) are counted once per counter.
    Result<LineCount, std::string> count(git_diff* diff, std::size_t index, NewSide side);

    // The counts of every delta of `diff`, in order, as `count` gives them; the ones counted in
    // memory are shared out between a few workers, each reading through a repository handle of
    // its own, when there are enough of them.
    Result<std::vector<LineCount>, std::string> count_all(git_diff* diff, NewSide side);
    // The same for the deltas at `which` only, in its order.
    Result<std::vector<LineCount>, std::string> count_each(git_diff* diff,
                                                           const std::vector<std::size_t>& which,
                                                           NewSide side);

    // The files a diff against the working directory holds unchanged though they are absent
    // (skip-worktree entries git keeps out of it: hold_back_kept_out's paths): the new side of a
    // delta of one of those paths is its index entry's blob, which the delta names.
    void read_from_index(std::vector<std::string> paths);

    // Starts counting in advance, on the workers, as `count` would count them in a diff against
    // the working directory, the tracked files of the index file `index` (libgit2's, as
    // `index_file_of` gives it) whose stat data differ from their entries: each against its
    // entry's blob. Meant for the time another thread compares the working directory; nothing
    // else of this counter is used until `finish_ahead`, which waits for the counts. The check
    // started early is taken where it read the same index file.
    void start_ahead(std::shared_ptr<const IndexFile> index, EarlyCheck* early = nullptr);
    void finish_ahead();
    // What the counting in advance found out before counting (waiting for it, or finding it out
    // here where no worker has begun); none where nothing is counted in advance.
    const WorkdirFindings* findings();
    ~LineCounter() { finish_ahead(); }
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

  private:
    // One delta to count in memory: its two sides and the key of its counts.
    struct Sides {
        std::pair<std::string, std::string> key;
        std::optional<ObjectId> old_id;
        // The working-tree path, or the object id, of the new side; neither for a deletion.
        std::optional<std::string> new_path;
        std::optional<ObjectId> new_id;
        // The size the working-tree file must have; where it has another, libgit2 counts.
        std::optional<std::uint64_t> new_size;
        // The working-tree content, where it has been read already.
        std::optional<std::string> new_content;
        // Binary by a size the diff recorded: counted as nothing, neither side read.
        bool past_limit = false;
    };

    bool attributes_may_apply(std::string_view path);
    // Whether the new side of delta `index` of `diff` is read from the objects: every one in a
    // diff whose new side is, else one of a file read_from_index names.
    bool new_side_from_objects(git_diff* diff, std::size_t index, NewSide side) const;
    // The counts of delta `index` of `diff` whose new side is read from the objects though the
    // diff's is the working directory, as libgit2 patches the two blobs for its path.
    Result<LineCount, std::string> count_blobs_by_libgit2(git_diff* diff, std::size_t index);
    bool directory_has_attributes(const std::string& directory);
    Result<LineCount, std::string> count_by_libgit2(git_diff* diff, std::size_t index);
    std::optional<Sides> in_memory_sides(git_diff* diff, std::size_t index, NewSide side);
    std::optional<LineCount> count_sides(const Repository& repository, const Sides& sides) const;
    void count_ahead(const IndexFile& index, EarlyCheck* early, const std::string& root);
    // The counts of each of `work`, shared out between a few helpers, and this thread if `here`.
    std::vector<std::optional<LineCount>> count_shared(const std::vector<Sides>& work, bool here);
    // The same, into `results`, taking work from `next` (which others may take from too).
    void count_shared(const std::vector<Sides>& work,
                      std::vector<std::optional<LineCount>>& results,
                      std::atomic<std::size_t>& next, bool here);
    // Counts work taken from `next` through `repository` until none is left.
    void drain(const Repository& repository, const std::vector<Sides>& work,
               std::vector<std::optional<LineCount>>& results,
               std::atomic<std::size_t>& next) const;
    std::optional<LineCount> count_in_memory(git_diff* diff, std::size_t index, NewSide side);
    std::optional<LineCount> count_emptied(git_diff* diff, std::size_t index, NewSide side);
    Result<LineCount, std::string> count_elsewhere(git_diff* diff, std::size_t index, NewSide side);
    // Whether the patch of the delta may hold a side over BIG_SIDE.
    bool may_be_big(git_diff* diff, std::size_t index, NewSide side);

    const Repository& m_repository;
    // The repository's git directory and working directory, as the helpers use them.
    std::string m_git_dir;
    std::filesystem::path m_workdir;
    // Attributes or conversions may apply to every path: nothing is counted in memory.
    bool m_everywhere = false;
    std::unordered_map<std::string, bool> m_directories;
    // The files read_from_index names.
    std::unordered_set<std::string> m_from_index;
    // The blobs of the repository's packs, read without libgit2 where they can be.
    std::shared_ptr<PackedBlobs> m_packed;
    // Counts by (old object id, new object id or working-tree path).
    std::map<std::pair<std::string, std::string>, LineCount> m_counted;
    Workers* m_workers;
    // The repository handles of the places counting is shared out to, each opened the first time
    // it is needed (the first is the caller's own where it counts too).
    std::vector<std::optional<Repository>> m_helpers;
    // The counting in advance, what it counts and its counts.
    std::shared_ptr<Job> m_ahead;
    std::vector<Sides> m_ahead_work;
    std::vector<std::optional<LineCount>> m_ahead_results;
    // Set once the work is listed; the work is taken from `m_ahead_next`.
    std::promise<void> m_ahead_listed;
    std::shared_future<void> m_listed;
    bool m_listed_set = false;
    bool m_finished = false;
    std::atomic<std::size_t> m_ahead_next{0};
    std::promise<WorkdirFindings> m_found;
    bool m_found_set = false;
    std::shared_future<WorkdirFindings> m_findings;
};

}  // namespace tarvic::git::diff
