// Frames on the daemon socket: a 4-byte big-endian length and that many bytes of JSON holding one
// request or response, read and written on a blocking file descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "daemon/request.h"
#include "daemon/response.h"

namespace tarvic::daemon::protocol {

// The largest payload either side writes or reads.
inline constexpr std::uint32_t MAX_FRAME_SIZE = 16 * 1024 * 1024;

// The error of every frame operation. After a failed read no further frame may be read from the
// descriptor: the stream's position inside a frame is lost.
struct ProtocolError {
    enum class Kind : std::uint8_t { Io, Json, FrameTooLarge, ConnectionClosed };

    Kind kind = Kind::Io;
    // Io: the I/O error's description; Json: the reader's message with its position.
    std::string detail;
    // Io: the errno of the failed call; 0 for an early end of stream or a write that took nothing.
    int error_number = 0;
    // FrameTooLarge: the announced length, or a refused payload's length cut to 32 bits.
    std::uint32_t length = 0;

    static ProtocolError io(std::string description, int error_number);
    static ProtocolError json(std::string message);
    static ProtocolError frame_too_large(std::uint32_t length);
    static ProtocolError connection_closed();

    // "I/O error: {}", "JSON error: {}", "frame too large: {} bytes (max 16777216)" or
    // "connection closed".
    std::string message() const;

    friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

template <class T>
using ProtocolResult = Result<T, ProtocolError>;

// Reads one frame's payload. End of stream before or inside the length prefix is
// ConnectionClosed; a length above MAX_FRAME_SIZE fails before any payload byte is read; end of
// stream inside the payload is Io "early eof". Interrupted and partial reads are resumed.
ProtocolResult<std::string> read_frame(int fd);

// Writes the length prefix and the payload, resuming interrupted and partial writes; a payload
// above MAX_FRAME_SIZE fails before anything is written. Never raises SIGPIPE on a socket.
ProtocolResult<void> write_frame(int fd, std::string_view payload);

// Appends the length prefix and the payload to `out`, for writing several frames at once; a
// payload above MAX_FRAME_SIZE fails and appends nothing.
ProtocolResult<void> append_frame(std::string& out, std::string_view payload);

// Writes bytes that hold whole frames (made by append_frame), as write_frame does.
ProtocolResult<void> write_frames(int fd, std::string_view frames);

// read_frame, then the payload as one message of type M (Request or Response); a payload that
// does not read is a Json error.
template <class M>
ProtocolResult<M> read_message(int fd);
template <>
ProtocolResult<Request> read_message<Request>(int fd);
template <>
ProtocolResult<Response> read_message<Response>(int fd);

// Reads frames from one descriptor through a buffer, so that many small frames cost one read(2).
// The reader must be the descriptor's only reader; bytes it has taken stay in it, so it moves
// with the connection.
class FrameReader {
  public:
    // As read_frame(fd).
    ProtocolResult<std::string> read_frame(int fd);
    // As read_message<M>(fd).
    template <class M>
    ProtocolResult<M> read_message(int fd);
    // Whether a whole frame (or a length prefix that read_frame refuses) is buffered, so that the
    // next read_frame needs nothing from the descriptor.
    bool has_frame() const;
    // Takes what the socket `fd` holds now, without waiting; whether read_frame can then go on
    // without waiting: a whole frame is buffered, or the socket has ended or failed, which
    // read_frame reports. One call where a look and a read would be two.
    bool ready(int fd);

  private:
    // Moves the unread bytes to the front and grows the buffer to hold `n` of them.
    void make_room(std::size_t n);
    // Buffers at least `n` unread bytes unless the stream ends first; gives how many there are.
    ProtocolResult<std::size_t> fill(int fd, std::size_t n);

    std::vector<char> m_data;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};
template <>
ProtocolResult<Request> FrameReader::read_message<Request>(int fd);
template <>
ProtocolResult<Response> FrameReader::read_message<Response>(int fd);

// The message's JSON text as one frame.
ProtocolResult<void> write_message(int fd, const Request& request);
ProtocolResult<void> write_message(int fd, const Response& response);

}  // namespace tarvic::daemon::protocol
