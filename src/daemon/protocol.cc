// Frame reading and writing on a file descriptor, and the typed message functions on top.
#include "daemon/protocol.h"

#include <fmt/format.h>

#include "platform/io.h"

namespace tarvic::daemon::protocol {

namespace {

constexpr std::string_view EARLY_EOF = "early eof";

// A failed call's errno travels with its text; a failure no call reported has none.
ProtocolError io_error(const std::error_code& code) {
    const bool from_errno = code.category() == std::generic_category();
    return ProtocolError::io(code.message(), from_errno ? code.value() : 0);
}

// Fills `size` bytes at `out`; returns how many arrived before the end of the stream.
Result<std::size_t, ProtocolError> read_full(int fd, char* out, std::size_t size) {
    return TRY_MAP(platform::read_full(fd, out, size), io_error);
}

template <class M, class Read>
ProtocolResult<M> read_typed(int fd, Read read) {
    std::string payload = TRY(read_frame(fd));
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
    std::uint32_t length = std::uint32_t{prefix[0]} << 24 | std::uint32_t{prefix[1]} << 16 |
                           std::uint32_t{prefix[2]} << 8 | std::uint32_t{prefix[3]};
    // A corrupt or hostile prefix must not decide how much is allocated.
    if (length > MAX_FRAME_SIZE) return err(ProtocolError::frame_too_large(length));
    std::string payload(length, '\0');
    got = TRY(read_full(fd, payload.data(), length));
    if (got < length) return err(ProtocolError::io(std::string(EARLY_EOF), 0));
    return payload;
}

ProtocolResult<void> write_frame(int fd, std::string_view payload) {
    if (payload.size() > MAX_FRAME_SIZE) {
        return err(ProtocolError::frame_too_large(static_cast<std::uint32_t>(payload.size())));
    }
    auto length = static_cast<std::uint32_t>(payload.size());
    const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    TRY_MAP(platform::send_all(fd, std::string_view(prefix, sizeof prefix)), io_error);
    TRY_MAP(platform::send_all(fd, payload), io_error);
    return Ok{};
}

template <>
ProtocolResult<Request> read_message<Request>(int fd) {
    return read_typed<Request>(fd, deserialize_request);
}

template <>
ProtocolResult<Response> read_message<Response>(int fd) {
    return read_typed<Response>(fd, deserialize_response);
}

ProtocolResult<void> write_message(int fd, const Request& request) {
    return write_frame(fd, serialize(request));
}

ProtocolResult<void> write_message(int fd, const Response& response) {
    return write_frame(fd, serialize(response));
}

}  // namespace tarvic::daemon::protocol
