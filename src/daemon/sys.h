// The few operating-system pieces the daemon and its client stand on: an owned descriptor, the
// error of a system call, and an eventfd that wakes a thread waiting in poll(2).
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace tarvic::daemon::sys {

// An I/O failure: the errno of the failed call (0 for a failure of our own making) and its text.
struct IoError {
    int code = 0;
    std::string text;

    // The system's text for `code` ("Connection refused").
    static IoError from_errno(int code);
    // The system's text for the current errno.
    static IoError last();

    friend bool operator==(const IoError&, const IoError&) = default;
};

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

  private:
    int m_fd = -1;
};

// An eventfd: notify() makes it readable until clear(); safe from any thread.
class Notifier {
  public:
    // Fails only when the process has no descriptor or memory left.
    static Result<Notifier, IoError> create();

    int fd() const { return m_fd.get(); }
    void notify() const;
    void clear() const;

  private:
    explicit Notifier(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

}  // namespace tarvic::daemon::sys
