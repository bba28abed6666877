// A session's PTY trace: its output and size changes recorded to "<id>.bin" in a trace directory,
// for replay offline. A write that fails closes the trace; the session goes on without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "term/trace.h"

namespace tarvic::daemon::sessions {

struct PtyTrace {
    term::TraceWriter writer;
    std::filesystem::path path;
};

// The session's trace behind its mutex; empty once closed.
struct TraceSlot {
    std::mutex mutex;
    std::optional<PtyTrace> trace;
};

// The file name of a session id's trace: the id with every character outside [A-Za-z0-9._-] left
// out; none when nothing usable is left (or only "." or "..").
std::optional<std::string> trace_file_name(std::string_view session_id);

// Opens the trace when a directory is given (or TARVIC_PTY_TRACE_DIR is set, not empty): the
// directory is created 0700 when missing, the file created new (never through a link, never over
// an existing file) with mode 0600. Nothing without a directory; the failure's text otherwise.
Result<std::shared_ptr<TraceSlot>, std::string> open_trace(
    std::string_view session_id, std::uint16_t cols, std::uint16_t rows,
    const std::optional<std::string>& directory);

// Appends a data record; on failure logs the WARN line and closes the trace.
void trace_data(TraceSlot& slot, std::string_view bytes);
// Appends a resize record; on failure logs the WARN line and closes the trace.
void trace_resize(TraceSlot& slot, std::uint16_t cols, std::uint16_t rows);

}  // namespace tarvic::daemon::sessions
