// Frame reading and writing on a file descriptor, and the typed message functions on top.
#include "daemon/protocol.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::daemon::protocol {

namespace {

constexpr std::string_view EARLY_EOF = "early eof";
constexpr std::size_t SINGLE_WRITE_LIMIT = 64 * 1024;
// What a buffered reader asks for at least, whatever the frame needs.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// The room to make for a frame of `needed` bytes of which `have` are here: what arrived so far
// again (at least a chunk), never more than the frame needs. A length prefix is only a peer's
// word: a frame that announces 16 MiB and sends a few bytes gets a chunk, not 16 MiB.
std::size_t next_room(std::size_t have, std::size_t needed) {
    return std::min(needed, std::max(READ_CHUNK, 2 * have));
}

// A failed call's errno travels with its text; a failure no call reported has none.
ProtocolError io_error(const std::error_code& code) {
    const bool from_errno = code.category() == std::generic_category();
    return ProtocolError::io(code.message(), from_errno ? code.value() : 0);
}

// Fills `size` bytes at `out`; returns how many arrived before the end of the stream.
Result<std::size_t, ProtocolError> read_full(int fd, char* out, std::size_t size) {
    return TRY_MAP(platform::read_full(fd, out, size), io_error);
}

// The 4-byte big-endian length of a payload that fits in a frame.
ProtocolResult<std::array<char, 4>> length_prefix(std::string_view payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    if (payload.size() > MAX_FRAME_SIZE) return err(ProtocolError::frame_too_large(length));
    return std::array<char, 4>{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                               static_cast<char>(length >> 8), static_cast<char>(length)};
}

// The 4-byte big-endian length at `bytes`.
std::uint32_t frame_length(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

template <class M, class Read>
ProtocolResult<M> parse_typed(const std::string& payload, Read read) {
    auto message = read(payload);
    if (!message.ok()) return err(ProtocolError::json(message.error().text()));
    return std::move(message).value();
}

}  // namespace

ProtocolError ProtocolError::io(std::string description, int error_number) {
    return ProtocolError{Kind::Io, std::move(description), error_number, 0};
}

ProtocolError ProtocolError::json(std::string message) {
    return ProtocolError{Kind::Json, std::move(message), 0, 0};
}

ProtocolError ProtocolError::frame_too_large(std::uint32_t length) {
    return ProtocolError{Kind::FrameTooLarge, {}, 0, length};
}

ProtocolError ProtocolError::connection_closed() {
    return ProtocolError{Kind::ConnectionClosed, {}, 0, 0};
}

std::string ProtocolError::message() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("I/O error: {}", detail);
        case Kind::Json:
            return fmt::format("JSON error: {}", detail);
        case Kind::FrameTooLarge:
            return fmt::format("frame too large: {} bytes (max {})", length, MAX_FRAME_SIZE);
        case Kind::ConnectionClosed:
            break;
    }
    return "connection closed";
}

ProtocolResult<std::string> read_frame(int fd) {
    unsigned char prefix[4];
    std::size_t got = TRY(read_full(fd, reinterpret_cast<char*>(prefix), sizeof prefix));
    if (got < sizeof prefix) return err(ProtocolError::connection_closed());
    const std::uint32_t length = frame_length(prefix);
    // A corrupt or hostile prefix must not decide how much is allocated.
    if (length > MAX_FRAME_SIZE) return err(ProtocolError::frame_too_large(length));
    std::string payload;
    while (payload.size() < length) {
        const std::size_t have = payload.size();
        payload.resize(next_room(have, length));
        got = TRY(read_full(fd, payload.data() + have, payload.size() - have));
        if (got < payload.size() - have) {
            return err(ProtocolError::io(std::string(EARLY_EOF), 0));
        }
    }
    return payload;
}

ProtocolResult<void> append_frame(std::string& out, std::string_view payload) {
    const auto prefix = TRY(length_prefix(payload));
    out.append(prefix.data(), prefix.size());
    out.append(payload);
    return Ok{};
}

ProtocolResult<void> write_frames(int fd, std::string_view frames) {
    TRY_MAP(platform::send_all(fd, frames), io_error);
    return Ok{};
}

ProtocolResult<void> write_frame(int fd, std::string_view payload) {
    // Small frames go out in one call, so that the reader wakes once.
    if (payload.size() <= SINGLE_WRITE_LIMIT) {
        std::string frame;
        frame.reserve(payload.size() + 4);
        TRY(append_frame(frame, payload));
        return write_frames(fd, frame);
    }
    const auto prefix = TRY(length_prefix(payload));
    TRY(write_frames(fd, std::string_view(prefix.data(), prefix.size())));
    return write_frames(fd, payload);
}

template <>
ProtocolResult<Request> read_message<Request>(int fd) {
    return parse_typed<Request>(TRY(read_frame(fd)), deserialize_request);
}

template <>
ProtocolResult<Response> read_message<Response>(int fd) {
    return parse_typed<Response>(TRY(read_frame(fd)), deserialize_response);
}

void FrameReader::make_room(std::size_t n) {
    if (m_begin > 0) {
        std::copy(m_data.begin() + static_cast<std::ptrdiff_t>(m_begin),
                  m_data.begin() + static_cast<std::ptrdiff_t>(m_end), m_data.begin());
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_data.size() < n)
        m_data.resize(std::max({m_data.size(), READ_CHUNK, next_room(m_end, n)}));
}

ProtocolResult<std::size_t> FrameReader::fill(int fd, std::size_t n) {
    while (m_end - m_begin < n) {
        make_room(n);
        const auto got = platform::read_some(fd, m_data.data() + m_end, m_data.size() - m_end);
        if (!got.ok()) return err(io_error(got.error()));
        if (*got == 0) break;
        m_end += *got;
    }
    return m_end - m_begin;
}

bool FrameReader::has_frame() const {
    if (m_end - m_begin < 4) return false;
    const std::uint32_t length =
        frame_length(reinterpret_cast<const unsigned char*>(m_data.data() + m_begin));
    return length > MAX_FRAME_SIZE || m_end - m_begin >= 4 + std::size_t{length};
}

bool FrameReader::ready(int fd) {
    for (;;) {
        if (has_frame()) return true;
        // Room for what may come: a frame's whole length once its prefix is here.
        const std::size_t unread = m_end - m_begin;
        make_room(unread < 4 ? unread + 1
                             : 4 + std::size_t{frame_length(reinterpret_cast<const unsigned char*>(
                                       m_data.data() + m_begin))});
        const ssize_t got = ::recv(fd, m_data.data() + m_end, m_data.size() - m_end, MSG_DONTWAIT);
        if (got > 0) {
            m_end += static_cast<std::size_t>(got);
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
}

ProtocolResult<std::string> FrameReader::read_frame(int fd) {
    if (TRY(fill(fd, 4)) < 4) return err(ProtocolError::connection_closed());
    const std::uint32_t length =
        frame_length(reinterpret_cast<const unsigned char*>(m_data.data() + m_begin));
    if (length > MAX_FRAME_SIZE) return err(ProtocolError::frame_too_large(length));
    if (TRY(fill(fd, 4 + std::size_t{length})) < 4 + std::size_t{length}) {
        return err(ProtocolError::io(std::string(EARLY_EOF), 0));
    }
    std::string payload(m_data.data() + m_begin + 4, length);
    m_begin += 4 + std::size_t{length};
    // A buffer grown for one large frame is not kept for the small ones after it.
    if (m_begin == m_end && m_data.size() > READ_CHUNK) {
        m_data = std::vector<char>(READ_CHUNK);
        m_begin = m_end = 0;
    }
    return payload;
}

template <>
ProtocolResult<Request> FrameReader::read_message<Request>(int fd) {
    return parse_typed<Request>(TRY(read_frame(fd)), deserialize_request);
}

template <>
ProtocolResult<Response> FrameReader::read_message<Response>(int fd) {
    return parse_typed<Response>(TRY(read_frame(fd)), deserialize_response);
}

ProtocolResult<void> write_message(int fd, const Request& request) {
    return write_frame(fd, serialize(request));
}

ProtocolResult<void> write_message(int fd, const Response& response) {
    return write_frame(fd, serialize(response));
}

}  // namespace tarvic::daemon::protocol
