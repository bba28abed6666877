// The owner of a file descriptor, and the calls that make new descriptors, every one of them
// close-on-exec so that no child inherits what it was not given on purpose.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/result.h"

namespace tarvic::platform {

// Closes its descriptor when destroyed; move-only. -1 means none.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the current descriptor (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and reports close(2)'s failure, which for a file just written can be the first
    // sign of a write that did not reach the disk. The descriptor is gone either way.
    Result<void, std::error_code> close();

  private:
    int m_fd = -1;
};

// open(2) with O_CLOEXEC added to `flags`.
Result<Fd, std::error_code> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// A pipe's two ends, both close-on-exec.
struct Pipe {
    Fd read;
    Fd write;
};
Result<Pipe, std::error_code> make_pipe();

// Makes `fd` descriptor `target`, left open across an exec: dup2(2), or, when it already is
// `target` (where dup2 changes nothing), its close-on-exec flag cleared. Only system calls, for a
// child between fork and exec; false, with errno set, when it cannot.
bool keep_as(int fd, int target);

// Closes every descriptor from `first` up, whoever opened it. Only system calls, for a child
// between fork and exec as well.
void close_from(int first);

}  // namespace tarvic::platform
