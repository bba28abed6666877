// The replay buffer: the last 524,288 bytes a session's program wrote, for new subscribers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvic::daemon::sessions {

class ReplayBuffer {
  public:
    static constexpr std::size_t CAPACITY = 524'288;

    // The whole capacity is reserved at once and never reallocated.
    ReplayBuffer() { m_buf.reserve(CAPACITY); }

    void append(std::string_view bytes);
    // The stored bytes, oldest first.
    std::string get_replay() const;
    std::uint64_t total() const { return m_total; }

  private:
    std::string m_buf;
    std::uint64_t m_total = 0;
};

}  // namespace tarvic::daemon::sessions
