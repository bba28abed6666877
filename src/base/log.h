// Logging facade: levels, a target text per call site, and one sink that a role installs; nothing
// is written (or even formatted) before that.
#pragma once

#include <fmt/core.h>

#include <memory>
#include <string_view>
#include <utility>

namespace tarvic::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// Receives every record that passes the filter. Calls are serialised, so a sink needs no lock of
// its own; it must not log itself.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the sink (nullptr removes it). Returns after any write to the previous sink finished.
void set_sink(std::shared_ptr<Sink> sink);

// Records below this level are dropped; the default is Info.
void set_level(Level level);
Level level();

// Whether a record of this level would reach a sink.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level)) return;
    write(level, target, fmt::vformat(format, fmt::make_format_args(args...)));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace tarvic::log
