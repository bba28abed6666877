// Reading and writing whole buffers on descriptors: the loops resume after a signal interrupted
// a call and after a short read or write, so callers see only the whole result or an error.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace tarvic::platform {

// One read(2) of at most `size` bytes, resumed when a signal interrupted it: what arrived, 0 only
// at the end of the stream. For readers that act on each chunk as it comes.
Result<std::size_t, std::error_code> read_some(int fd, char* out, std::size_t size);

// Reads until `size` bytes have arrived or the stream ends; the number that arrived (fewer than
// `size` only at the end of the stream).
Result<std::size_t, std::error_code> read_full(int fd, char* out, std::size_t size);

// read_full from `offset` on with pread(2), leaving the descriptor's own offset where it is.
Result<std::size_t, std::error_code> read_full_at(int fd, char* out, std::size_t size,
                                                  std::uint64_t offset);

// Reads to the end of the stream.
Result<std::string, std::error_code> read_all(int fd);
// read_all for a descriptor whose fstat(2) the caller already has: a regular file is read into a
// buffer of its size and, when it keeps that size, by one call.
Result<std::string, std::error_code> read_all(int fd, const struct ::stat& info);

// The whole file at `path`, opened read-only.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes all of `data`. A write that takes nothing fails with IoErrc::WriteZero.
Result<void, std::error_code> write_all(int fd, std::string_view data);
// write_all at `offset` with pwrite(2), leaving the descriptor's own offset where it is.
Result<void, std::error_code> write_all_at(int fd, std::string_view data, std::uint64_t offset);

// write_all for sockets, with send(2) and MSG_NOSIGNAL: a peer that has gone is an EPIPE error,
// never a SIGPIPE. Descriptors that are not sockets (a pipe standing in for one) are written
// with write(2).
Result<void, std::error_code> send_all(int fd, std::string_view data);

}  // namespace tarvic::platform
