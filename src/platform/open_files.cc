// The raised limit of open files and the one this process started with.
#include "platform/open_files.h"

#include <atomic>
#include <mutex>

#include "platform/error.h"

namespace tarvic::platform {

namespace {

// Serializes raises, so that two threads cannot both write the recorded limit; readers rely on the
// flag instead.
std::mutex g_open_files_mutex;
// Written once, before g_files_raised is set; read only after.
rlim_t g_files_started_with = 0;
std::atomic<bool> g_files_raised{false};

}  // namespace

Result<void, std::error_code> raise_open_files_limit() {
    std::lock_guard lock(g_open_files_mutex);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return err(last_error());
    // Nothing to raise and nothing recorded: unless an earlier call raised it, children simply
    // inherit the limit.
    if (limit.rlim_cur >= limit.rlim_max) return Ok{};
    const rlim_t started_with = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return err(last_error());
    // Only the first successful raise records its value. The release store pairs with the acquire
    // load in child_open_files_limit(), so a reader seeing true sees the limit too.
    if (!g_files_raised.load(std::memory_order_relaxed)) {
        g_files_started_with = started_with;
        g_files_raised.store(true, std::memory_order_release);
    }
    return Ok{};
}

std::optional<rlim_t> child_open_files_limit() {
    if (!g_files_raised.load(std::memory_order_acquire)) return std::nullopt;
    return g_files_started_with;
}

bool apply_open_files_limit(rlim_t soft) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // setrlimit() refuses a soft limit above the hard one: 4096 under a hard limit of 1024 becomes
    // 1024.
    limit.rlim_cur = soft < limit.rlim_max ? soft : limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace tarvic::platform
