// The replay buffer: the last 524,288 bytes a session's program wrote, for new subscribers. It is
// kept in chunks that later output never changes once they are full, so that a subscriber takes
// the replay by sharing the chunks instead of copying them, and subscribers that come close
// together share the memory of theirs however many they are.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::daemon::sessions {

// The replay as it stood when taken: pieces of shared chunks, oldest first. Later appends to the
// buffer write only past the end of the view, so its bytes may be read without the buffer's lock.
class ReplayView {
  public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    const std::vector<std::string_view>& pieces() const { return m_pieces; }
    // How many bytes the program had written when the view was taken (its last byte's offset + 1).
    std::uint64_t end() const { return m_end; }
    std::string text() const;

  private:
    friend class ReplayBuffer;
    std::vector<std::shared_ptr<const void>> m_chunks;
    std::vector<std::string_view> m_pieces;
    std::size_t m_size = 0;
    std::uint64_t m_end = 0;
};

class ReplayBuffer {
  public:
    static constexpr std::size_t CAPACITY = 524'288;
    static constexpr std::size_t CHUNK = 65'536;

    void append(std::string_view bytes);
    // The stored bytes, oldest first.
    ReplayView view() const;
    std::string get_replay() const { return view().text(); }
    std::uint64_t total() const { return m_total; }

  private:
    struct Chunk {
        char bytes[CHUNK];
    };
    // Chunk i of the deque holds the bytes of the output from (m_first_chunk + i) * CHUNK on.
    std::deque<std::shared_ptr<Chunk>> m_chunks;
    std::uint64_t m_first_chunk = 0;
    std::uint64_t m_total = 0;
};

}  // namespace tarvic::daemon::sessions
