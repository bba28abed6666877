// The bounded history of rows scrolled off the primary screen, each with a stable index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

    // The tag (Line::tag) the line with stable index i had when it was pushed, for the newest
    // RECENT_TAGS lines; 0 for any other. A diff copies the text it wrote for a row that went
    // into the history as it was.
    static constexpr std::size_t RECENT_TAGS = 256;
    std::uint64_t recent_tag(std::uint64_t index) const {
        if (index >= m_total_pushed || m_total_pushed - index > RECENT_TAGS) return 0;
        return m_recent_tags[index % RECENT_TAGS];
    }

    // The retained lines, oldest first.
    class Lines {
      public:
        class iterator {
          public:
            iterator(const Scrollback* history, std::size_t offset)
                : m_history(history), m_offset(offset) {}
            const PackedLine& operator*() const { return m_history->at(m_offset); }
            iterator& operator++() {
                ++m_offset;
                return *this;
            }
            bool operator!=(const iterator& other) const { return m_offset != other.m_offset; }

          private:
            const Scrollback* m_history;
            std::size_t m_offset;
        };
        explicit Lines(const Scrollback* history) : m_history(history) {}
        iterator begin() const { return {m_history, 0}; }
        iterator end() const { return {m_history, m_history->size()}; }
        std::size_t size() const { return m_history->size(); }
        bool empty() const { return size() == 0; }
        const PackedLine& operator[](std::size_t offset) const { return m_history->at(offset); }

      private:
        const Scrollback* m_history;
    };
    Lines lines() const { return Lines(this); }

  private:
    // The line `offset` places after the oldest.
    const PackedLine& at(std::size_t offset) const {
        const std::size_t slot = m_oldest + offset;
        return m_lines[slot < m_lines.size() ? slot : slot - m_lines.size()];
    }

    // A ring once full: the newest line takes the oldest one's place, so that a full history
    // moves no other line and allocates nothing but the new line's own storage.
    std::vector<PackedLine> m_lines;
    std::size_t m_oldest = 0;
    std::uint64_t m_max_lines;
    std::uint64_t m_first_index = 0;
    std::uint64_t m_total_pushed = 0;
    std::array<std::uint64_t, RECENT_TAGS> m_recent_tags{};
};

}  // namespace tarvic::term
