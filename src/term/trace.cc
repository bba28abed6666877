// The PTY trace writer: header and records laid out byte for byte.
#include "term/trace.h"

#include <limits>

namespace tarvic::term {
namespace {

template <class T>
void put_le(std::string& out, T value) {
    // The type of the argument fixes the field's width, so callers pass exactly the type the
    // format needs. Shifting out the lowest byte first gives little-endian on any host: a 16-bit
    // 120 becomes 0x78 0x00.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i) & 0xFF);
}

}  // namespace

Result<TraceWriter, TraceError> TraceWriter::open(std::unique_ptr<TraceSink> sink,
                                                  std::uint16_t cols, std::uint16_t rows,
                                                  const Clock& clock) {
    std::string header(TRACE_MAGIC);
    put_le(header, TRACE_VERSION);
    put_le(header, cols);
    put_le(header, rows);
    // The writer keeps a pointer to the clock, which must therefore outlive it.
    TraceWriter writer(std::move(sink), clock);
    TRY(writer.record(header, {}));
    // Taken after the header's flush, so that the time spent writing it doesn't count. record()
    // doesn't read m_start, so the order is sound.
    writer.m_start = clock.now();
    return writer;
}

// Nanoseconds since the start, never less than the previous record's time (a clock that steps
// back gives the previous time again).
std::uint64_t TraceWriter::elapsed() {
    auto ns = (m_clock->now() - m_start).count();
    // A negative difference cast straight to unsigned would become a huge time, and m_last would
    // then hold every later record there.
    std::uint64_t now = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    if (now > m_last) m_last = now;
    return m_last;
}

Result<Ok, TraceError> TraceWriter::record(std::string_view head, std::string_view body) {
    auto wrote = m_sink->write(head);
    // An empty body costs no write call. The first failure skips the remaining steps, and its code
    // is what the caller gets.
    if (wrote.ok() && !body.empty()) wrote = m_sink->write(body);
    if (wrote.ok()) wrote = m_sink->flush();
    if (!wrote.ok()) return err(TraceError::from(wrote.error()));
    return Ok{};
}

Result<Ok, TraceError> TraceWriter::data(std::string_view bytes) {
    // Checked before elapsed(), so a refused chunk leaves m_last as it was. The limit itself still
    // fits the length field.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return err(TraceError{std::make_error_code(std::errc::invalid_argument),
                              "data frame exceeds u32::MAX bytes"});
    }
    std::string head;
    put_le(head, TRACE_DATA);
    put_le(head, elapsed());
    // The cast makes the length four bytes, for a 13-byte head: 1 + 8 + 4.
    put_le(head, static_cast<std::uint32_t>(bytes.size()));
    return record(head, bytes);
}

Result<Ok, TraceError> TraceWriter::resize(std::uint16_t cols, std::uint16_t rows) {
    std::string head;
    put_le(head, TRACE_RESIZE);
    put_le(head, elapsed());
    put_le(head, cols);
    put_le(head, rows);
    return record(head, {});
}

}  // namespace tarvic::term
