// The bounded history of rows scrolled off the primary screen, each with a stable index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "term/screen/line.h"
#include "term/screen/packed_line.h"

namespace tarvic::term {

inline constexpr std::uint64_t SCROLLBACK_MAX_LINES = 10'000;

class Scrollback {
  public:
    explicit Scrollback(std::uint64_t max_lines = SCROLLBACK_MAX_LINES) : m_max_lines(max_lines) {}
    // An empty history whose next line gets stable index `next_index` (a re-wrap renumbers the
    // lines it keeps from where the old history stopped).
    Scrollback(std::uint64_t max_lines, std::uint64_t next_index)
        : m_max_lines(max_lines), m_first_index(next_index), m_total_pushed(next_index) {}

    // Appends (a packed copy of) a line and returns its stable index; the oldest line goes beyond
    // the limit.
    std::uint64_t push(const Line& line);

    // On an empty history: counts `count` lines as pushed and already dropped, for a caller that
    // would push more than the limit and keep only the newest.
    void skip(std::uint64_t count);

    // Drops every retained line; numbering continues with the next push.
    void clear();

    std::uint64_t max_lines() const { return m_max_lines; }
    std::uint64_t first_index() const { return m_first_index; }
    std::uint64_t total_pushed() const { return m_total_pushed; }
    std::size_t size() const { return m_lines.size(); }

    // The retained line with stable index i, or nullptr.
    const PackedLine* find(std::uint64_t index) const;

    const std::deque<PackedLine>& lines() const { return m_lines; }

  private:
    std::deque<PackedLine> m_lines;
    std::uint64_t m_max_lines;
    std::uint64_t m_first_index = 0;
    std::uint64_t m_total_pushed = 0;
};

}  // namespace tarvic::term
