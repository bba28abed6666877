// The daemon's log sink on spdlog: a file sink of our own on a close-on-exec descriptor, and
// spdlog's colour console sink for the foreground.
#include "daemon/logging.h"

#include <fcntl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/unicode.h"
#include "daemon/paths.h"
#include "daemon/sys.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::daemon::server {

namespace {

// Sends the log facade's records through one spdlog logger to the log file and, in the foreground,
// to the console. setup_logging opens the file, builds the logger and then installs a DaemonSink,
// which joins target and message and passes the line on. Filtering by level is left to the facade,
// so the logger itself lets everything through. The sinks share one line layout, with the level
// text supplied by LevelFlag.
constexpr std::array<std::string_view, 5> LEVEL_TEXT{"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};

spdlog::level::level_enum to_spdlog(log::Level level) {
    switch (level) {
        case log::Level::Trace:
            return spdlog::level::trace;
        case log::Level::Debug:
            return spdlog::level::debug;
        case log::Level::Info:
            return spdlog::level::info;
        case log::Level::Warn:
            return spdlog::level::warn;
        case log::Level::Error:
            break;
    }
    return spdlog::level::err;
}

// %* in the pattern: the facade's level name, padded to five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // The starting value covers err and anything above it.
        std::string_view text = LEVEL_TEXT[4];
        if (msg.level <= spdlog::level::trace)
            text = LEVEL_TEXT[0];
        else if (msg.level == spdlog::level::debug)
            text = LEVEL_TEXT[1];
        else if (msg.level == spdlog::level::info)
            text = LEVEL_TEXT[2];
        else if (msg.level == spdlog::level::warn)
            text = LEVEL_TEXT[3];
        dest.append(text.data(), text.data() + text.size());
    }
    // spdlog clones the formatter when several sinks need one each, and custom flags are cloned
    // with it.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

std::unique_ptr<spdlog::formatter> line_format() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc,
                                                                 std::string("\n"));
    // The flag is added before set_pattern, which compiles the pattern with the flags known by
    // then. The literal Z holds because the formatter uses UTC, and %^ to %$ limits colour to the
    // level.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
    return formatter;
}

// Appends each line to the log file with one write(2), so lines of concurrent writers (another
// daemon starting up) never mix.
class FileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    explicit FileSink(platform::Fd fd) : m_fd(std::move(fd)) {}

  protected:
    // The null mutex takes no lock, so this relies on the facade's serialised calls. The formatter
    // has already put the newline in the buffer.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // A line that cannot be written is lost; the log has nowhere to report it.
        (void)platform::write_all(m_fd.get(), std::string_view(line.data(), line.size()));
    }
    // Nothing to do: sink_it_ keeps no lines back.
    void flush_() override {}

  private:
    platform::Fd m_fd;
};

// Forwards the facade's records, "target: message", to the spdlog logger.
class DaemonSink final : public log::Sink {
  public:
    explicit DaemonSink(std::shared_ptr<spdlog::logger> logger) : m_logger(std::move(logger)) {}

    void write(log::Level level, std::string_view target, std::string_view message) override {
        // The buffer is reused to keep its capacity from one record to the next.
        m_line.clear();
        m_line.append(target).append(": ").append(message);
        // Passed as a plain string view, not as a format string, so braces in a message are
        // printed as they are.
        m_logger->log(to_spdlog(level), spdlog::string_view_t(m_line.data(), m_line.size()));
    }

  private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::string m_line;  // calls are serialised by the facade
};

// Any non-empty value counts, so NO_COLOR=0 also turns colour off.
bool no_color() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
}

}  // namespace

// Takes a single level name, whatever its case or outer spaces: " WARNING " gives Warn. A
// per-target filter such as "server=debug" matches nothing and gives none.
std::optional<log::Level> parse_log_filter(std::string_view filter) {
    const std::string level = unicode::to_lower(unicode::trim(filter));
    if (level == "trace") return log::Level::Trace;
    if (level == "debug") return log::Level::Debug;
    if (level == "info") return log::Level::Info;
    if (level == "warn" || level == "warning") return log::Level::Warn;
    if (level == "error") return log::Level::Error;
    return std::nullopt;
}

Result<void, std::string> setup_logging(bool foreground) {
    const auto path = paths::log_path();
    platform::Fd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return err(sys::IoError::last().text);
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<FileSink>(std::move(fd))};
    if (foreground) {
        // The always mode skips the terminal check, so redirected foreground output contains
        // colour codes too.
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
            no_color() ? spdlog::color_mode::never : spdlog::color_mode::always);
        sinks.push_back(std::move(console));
    }
    auto logger = std::make_shared<spdlog::logger>("tarvic", sinks.begin(), sinks.end());
    // Must follow the building of the sink list, because it reaches only the sinks the logger
    // already has.
    logger->set_formatter(line_format());
    // spdlog's default level is info, which would drop debug and trace records that the facade
    // lets through.
    logger->set_level(spdlog::level::trace);
    const char* filter = std::getenv("SPDLOG_LEVEL");
    // An unset or unrecognised level falls back to Info without an error.
    log::set_level(parse_log_filter(filter ? filter : "").value_or(log::Level::Info));
    // Installed last, so the first record to arrive meets a finished logger; after a failed open
    // the facade keeps its former sink.
    log::set_sink(std::make_shared<DaemonSink>(std::move(logger)));
    return Ok{};
}

}  // namespace tarvic::daemon::server
