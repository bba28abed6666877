// The read and write loops.
#include "platform/io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.h"
#include "platform/fd.h"

namespace tarvic::platform {

namespace {

// The smallest size read_loop grows a full buffer to. A 10-byte file starts with 11 bytes of room;
// if it has grown meanwhile and fills them, the next size is max(22, 8192) = 8192.
constexpr std::size_t MIN_BUFFER = 8192;

enum class Sink { Socket, Other };

// `sink` is a reference so that what one call learns lasts for the rest of write_loop: only the
// first chunk pays for a send(2) that fails.
ssize_t write_some(int fd, std::string_view data, Sink& sink) {
    if (sink == Sink::Socket) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // ENOTSOCK means nothing was sent, so the same bytes can go to write(2). Other errors,
        // EINTR among them, reach write_loop with errno untouched.
        if (n >= 0 || errno != ENOTSOCK) return n;
        sink = Sink::Other;
    }
    return ::write(fd, data.data(), data.size());
}

// Empty data succeeds without a system call, so even a bad descriptor goes unnoticed then.
Result<void, std::error_code> write_loop(int fd, std::string_view data, Sink sink) {
    while (!data.empty()) {
        const ssize_t n = write_some(fd, data, sink);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        // Without this a write that takes nothing would repeat forever, since `data` would not
        // shrink.
        if (n == 0) return err(make_error_code(IoErrc::WriteZero));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

// Reads until the end of the stream into a buffer with room for `expected` bytes plus one. With
// `regular`, a read that fills less than the room asked for is the end: a regular file gives
// fewer bytes only there.
Result<std::string, std::error_code> read_loop(int fd, std::size_t expected, bool regular) {
    // The extra byte lets one read show the end: a 100-byte regular file asks for 101, gets 100
    // and stops.
    std::string text(expected + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        // Growing only when full also keeps `room` above 0; a read of 0 bytes would return 0 and
        // pass for the end.
        if (filled == text.size()) text.resize(std::max(2 * text.size(), MIN_BUFFER));
        const std::size_t room = text.size() - filled;
        const ssize_t n = ::read(fd, text.data() + filled, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        filled += static_cast<std::size_t>(n);
        if (n == 0 || (regular && static_cast<std::size_t>(n) < room)) break;
    }
    // Cuts off the zero bytes that were never read into.
    text.resize(filled);
    return text;
}

}  // namespace

Result<std::size_t, std::error_code> read_some(int fd, char* out, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, out, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return err(last_error());
    }
}

namespace {

// read_full's loop, with read(2), or with pread(2) from `offset` when one is given.
Result<std::size_t, std::error_code> fill(int fd, char* out, std::size_t size,
                                          const std::uint64_t* offset) {
    std::size_t done = 0;
    while (done < size) {
        // Both calls continue after the `done` bytes already there, so an interrupted or short
        // read neither loses nor repeats a byte.
        const ssize_t n = offset == nullptr ? ::read(fd, out + done, size - done)
                                            : ::pread(fd, out + done, size - done,
                                                      static_cast<off_t>(*offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        // The end of the stream is no error here; the caller sees it as a count below `size`.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

Result<std::size_t, std::error_code> read_full(int fd, char* out, std::size_t size) {
    return fill(fd, out, size, nullptr);
}

Result<std::size_t, std::error_code> read_full_at(int fd, char* out, std::size_t size,
                                                  std::uint64_t offset) {
    return fill(fd, out, size, &offset);
}

Result<std::string, std::error_code> read_all(int fd) {
    struct ::stat info {};
    if (::fstat(fd, &info) != 0) return err(last_error());
    return read_all(fd, info);
}

Result<std::string, std::error_code> read_all(int fd, const struct ::stat& info) {
    // Files of /proc and /sys are regular but claim no size; they are read as streams.
    if (!S_ISREG(info.st_mode) || info.st_size <= 0) return read_loop(fd, MIN_BUFFER - 1, false);
    // The size is only a first guess: a file that has grown since fills the spare byte and is read
    // on.
    return read_loop(fd, static_cast<std::size_t>(info.st_size), true);
}

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    const Fd file = TRY(open_fd(path, O_RDONLY));
    return read_all(file.get());
}

Result<void, std::error_code> write_all(int fd, std::string_view data) {
    // Goes straight to write(2), so without MSG_NOSIGNAL a socket whose peer has gone can still
    // raise SIGPIPE.
    return write_loop(fd, data, Sink::Other);
}

Result<void, std::error_code> write_all_at(int fd, std::string_view data, std::uint64_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        if (n == 0) return err(make_error_code(IoErrc::WriteZero));
        data.remove_prefix(static_cast<std::size_t>(n));
        // Moves together with `data`, so that after a short write the rest lands right behind what
        // was written.
        offset += static_cast<std::uint64_t>(n);
    }
    return Ok{};
}

Result<void, std::error_code> send_all(int fd, std::string_view data) {
    return write_loop(fd, data, Sink::Socket);
}

}  // namespace tarvic::platform
