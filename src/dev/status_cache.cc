// Stamps of input files and the kept status answer.
#include "dev/status_cache.h"

#include <sys/stat.h>

#include <algorithm>

namespace tarvic::dev {
namespace {

// A file changed more recently than this may change again within the same timestamp step and keep
// its stamp. With a change at 10.0 s, an answer made at 11.5 s is not kept, and one made at 12.0 s
// is.
constexpr auto SETTLED = std::chrono::seconds(2);

bool same_time(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

StatusCache::Clock::time_point time_point_of(const std::timespec& time) {
    return StatusCache::Clock::time_point(std::chrono::duration_cast<StatusCache::Clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

FileStamp FileStamp::of(const std::filesystem::path& path) {
    struct stat info {};
    // Any failure of stat counts as absent, not just a missing file. Links are followed, so the
    // stamp is the target's.
    if (::stat(path.c_str(), &info) != 0) return {};
    return FileStamp{true,         info.st_dev,  info.st_ino, info.st_size,
                     info.st_mode, info.st_mtim, info.st_ctim};
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mode == b.mode && same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

// The mutex guards only the pointer; the stamps and make() run without it. Requests that arrive
// together may therefore each make an answer, and the last to finish decides what is kept.
std::string StatusCache::answer(const Make& make, Clock::time_point now) {
    std::shared_ptr<const Kept> kept;
    {
        std::lock_guard lock(m_mutex);
        kept = m_kept;
    }
    if (kept) {
        bool unchanged = true;
        for (const auto& [path, stamp] : kept->inputs) {
            if (!(FileStamp::of(path) == stamp)) {
                unchanged = false;
                break;
            }
        }
        if (unchanged) return kept->body;
    }

    auto fresh = std::make_shared<Kept>();
    bool settled = true;
    const Inputs inputs = [&](std::vector<std::filesystem::path> paths) {
        for (std::filesystem::path& path : paths) {
            const bool listed = std::any_of(fresh->inputs.begin(), fresh->inputs.end(),
                                            [&](const auto& input) { return input.first == path; });
            // A path named twice keeps its earlier stamp, so a change between the two calls is
            // still noticed.
            if (listed) continue;
            const FileStamp stamp = FileStamp::of(path);
            if (stamp.exists && (time_point_of(stamp.modified) + SETTLED > now ||
                                 time_point_of(stamp.changed) + SETTLED > now)) {
                settled = false;
            }
            fresh->inputs.emplace_back(std::move(path), stamp);
        }
    };
    // The callback refers to locals of this call, so make must not hold on to it after returning.
    fresh->body = make(inputs);
    // Copied first, because the next statements may move `fresh` away.
    std::string body = fresh->body;
    std::lock_guard lock(m_mutex);
    // An unsettled answer also drops the one kept before, so the next request makes its own.
    m_kept = settled ? std::shared_ptr<const Kept>(std::move(fresh)) : nullptr;
    return body;
}

}  // namespace tarvic::dev
