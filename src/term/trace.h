// The PTY trace file: everything a session's program wrote, with the time of each chunk and every
// size change, written to a sink the session host provides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "base/time.h"

namespace tarvic::term {

// A buffered byte sink; the session host's wraps a newly created file.
class TraceSink {
  public:
    virtual ~TraceSink() = default;
    virtual Result<Ok, std::error_code> write(std::string_view bytes) = 0;
    // Hands everything buffered to the underlying file.
    virtual Result<Ok, std::error_code> flush() = 0;
};

struct TraceError {
    // The sink's own error, unchanged, or invalid_argument for a chunk too large to record.
    std::error_code code;
    std::string message;
    static TraceError from(std::error_code code) { return {code, code.message()}; }
};

inline constexpr std::string_view TRACE_MAGIC = "TTPT";
inline constexpr std::uint8_t TRACE_VERSION = 1;
inline constexpr std::uint8_t TRACE_DATA = 1;
inline constexpr std::uint8_t TRACE_RESIZE = 2;

// Writes the 9-byte header, then one record per chunk of output (tag 1, nanoseconds since the
// header, length, bytes) and per resize (tag 2, nanoseconds, columns, rows), all little-endian;
// every record is flushed before the call returns. Times never decrease.
class TraceWriter {
  public:
    // Writes and flushes the header, then starts the clock; on an error the sink is dropped.
    static Result<TraceWriter, TraceError> open(std::unique_ptr<TraceSink> sink, std::uint16_t cols,
                                                std::uint16_t rows,
                                                const Clock& clock = system_clock());

    // A chunk larger than 4,294,967,295 bytes fails with "data frame exceeds u32::MAX bytes"
    // and writes nothing.
    Result<Ok, TraceError> data(std::string_view bytes);
    Result<Ok, TraceError> resize(std::uint16_t cols, std::uint16_t rows);

  private:
    TraceWriter(std::unique_ptr<TraceSink> sink, const Clock& clock)
        : m_sink(std::move(sink)), m_clock(&clock) {}
    std::uint64_t elapsed();
    Result<Ok, TraceError> record(std::string_view head, std::string_view body);

    std::unique_ptr<TraceSink> m_sink;
    const Clock* m_clock;
    TimePoint m_start;
    std::uint64_t m_last = 0;
};

}  // namespace tarvic::term
