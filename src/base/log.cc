// The logging facade's state: the filter level and the installed sink.
#include "base/log.h"

#include <atomic>
#include <mutex>

namespace tarvic::log {

namespace {

constexpr std::string_view LEVEL_NAMES[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

std::atomic<Level> g_level{Level::Info};
// Set while a sink is installed, so that callers skip formatting otherwise without a lock.
std::atomic<bool> g_has_sink{false};

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Sink>& sink_slot() {
    static std::shared_ptr<Sink> sink;
    return sink;
}

}  // namespace

std::string_view level_name(Level level) { return LEVEL_NAMES[static_cast<int>(level)]; }

void set_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sink_mutex());
    g_has_sink.store(sink != nullptr, std::memory_order_relaxed);
    sink_slot() = std::move(sink);
}

void set_level(Level level) { g_level.store(level, std::memory_order_relaxed); }

Level level() { return g_level.load(std::memory_order_relaxed); }

bool enabled(Level level) {
    return g_has_sink.load(std::memory_order_relaxed) &&
           level >= g_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    std::lock_guard lock(sink_mutex());
    if (const auto& sink = sink_slot()) sink->write(level, target, message);
}

}  // namespace tarvic::log
