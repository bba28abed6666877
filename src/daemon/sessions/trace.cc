// Opening and writing PTY trace files.
#include "daemon/sessions/trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/ascii.h"
#include "base/log.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::daemon::sessions {

namespace {

namespace fs = std::filesystem;

// Records a session's output and resizes through a trace writer into a buffered file. Opening
// picks the directory, derives a file name from the session id, creates the file and hands back a
// shared slot. Each later record locks that slot and goes through the writer to the sink. The
// first failed record empties the slot, and from then on recording calls return at once.
constexpr std::string_view TARGET = "tarvic_daemon::pty";
constexpr std::size_t BUFFER = 8192;

// The trace file behind an 8192-byte buffer.
class FileSink final : public term::TraceSink {
  public:
    explicit FileSink(platform::Fd fd) : m_fd(std::move(fd)) { m_buffer.reserve(BUFFER); }
    ~FileSink() override { (void)flush(); }

    Result<Ok, std::error_code> write(std::string_view bytes) override {
        // Flushing first keeps the bytes in order and the buffer within its limit: with 8000 bytes
        // held, 500 more force a flush and are then buffered alone. A piece of 8192 bytes or more
        // finds the buffer empty by now and goes straight to the file.
        if (m_buffer.size() + bytes.size() > BUFFER) TRY(flush());
        if (bytes.size() >= BUFFER) {
            TRY(platform::write_all(m_fd.get(), bytes));
        } else {
            m_buffer.append(bytes);
        }
        return Ok{};
    }
    Result<Ok, std::error_code> flush() override {
        if (m_buffer.empty()) return Ok{};
        auto written = platform::write_all(m_fd.get(), m_buffer);
        // Cleared even when the write failed, since part of it may be in the file already; the
        // destructor's flush then has nothing to repeat.
        m_buffer.clear();
        if (!written.ok()) return err(written.error());
        return Ok{};
    }

  private:
    platform::Fd m_fd;
    std::string m_buffer;
};

std::optional<std::string> trace_directory(const std::optional<std::string>& given) {
    // An empty argument counts as not given and falls through to the environment variable, where
    // empty again means unset.
    if (given && !given->empty()) return *given;
    const char* env = std::getenv("TARVIC_PTY_TRACE_DIR");
    if (env != nullptr && *env != '\0') return std::string(env);
    return std::nullopt;
}

Result<void, std::string> ensure_directory(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return Ok{};
    // Missing parents get the usual mode; the trace directory itself is private.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST is accepted because another thread or process may create the directory after the
    // check above. Errors from creating the parents are not looked at separately: if one is
    // missing, this call fails and reports it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return err(platform::system_message(errno));
    }
    return Ok{};
}

// The caller holds the slot's mutex. The path is logged before the reset destroys it along with
// the writer.
void close_after(TraceSlot& slot, std::string_view what, const term::TraceError& error) {
    log::warn(TARGET, "tarvic-term PTY trace {}write failed: path={} err={} — disabling capture",
              what, slot.trace->path.string(), error.message);
    slot.trace.reset();
}

}  // namespace

std::optional<std::string> trace_file_name(std::string_view session_id) {
    std::string name;
    for (char c : session_id) {
        if (is_portable_file_name_char(c)) name += c;
    }
    // Checked after filtering, so "/../" is refused as "..", while "a/b" becomes "ab.bin".
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name + ".bin";
}

Result<std::shared_ptr<TraceSlot>, std::string> open_trace(
    std::string_view session_id, std::uint16_t cols, std::uint16_t rows,
    const std::optional<std::string>& directory) {
    const auto dir = trace_directory(directory);
    // Tracing switched off is a success holding a null pointer, so callers must test the pointer
    // as well as the result.
    if (!dir) return std::shared_ptr<TraceSlot>();
    const auto name = trace_file_name(session_id);
    if (!name) return err(std::string("the session id gives no usable file name"));
    TRY(ensure_directory(*dir));
    const fs::path path = fs::path(*dir) / *name;
    auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd.ok()) return err(fd.error().message());
    auto writer = term::TraceWriter::open(std::make_unique<FileSink>(std::move(*fd)), cols, rows);
    if (!writer.ok()) return err(writer.error().message);
    auto slot = std::make_shared<TraceSlot>();
    // Filled only once the writer has opened, so a slot handed out starts with a working trace.
    slot->trace.emplace(PtyTrace{std::move(*writer), path});
    log::info(TARGET, "tarvic-term PTY trace open: session={} path={}", session_id, path.string());
    return slot;
}

void trace_data(TraceSlot& slot, std::string_view bytes) {
    std::lock_guard lock(slot.mutex);
    if (!slot.trace) return;
    if (auto written = slot.trace->writer.data(bytes); !written.ok()) {
        close_after(slot, "", written.error());
    }
}

void trace_resize(TraceSlot& slot, std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(slot.mutex);
    if (!slot.trace) return;
    if (auto written = slot.trace->writer.resize(cols, rows); !written.ok()) {
        close_after(slot, "resize ", written.error());
    }
}

}  // namespace tarvic::daemon::sessions
