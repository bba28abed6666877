// An open descriptor with exactly one owner, closed when the owner is dropped.
#pragma once

#include <unistd.h>

#include <utility>

namespace tarvic::fs {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Gives the descriptor up to a new owner.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now and gives close's own result, so that a delayed write error is seen.
    int close() { return ::close(std::exchange(m_fd, -1)); }

  private:
    void reset() {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    }

    int m_fd = -1;
};

}  // namespace tarvic::fs
