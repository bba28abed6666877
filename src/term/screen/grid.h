// The rows of a screen grid, top to bottom, kept in a ring: the whole screen scrolling up by a
// row, what nearly every line of output at the bottom does, moves where the ring starts rather
// than every row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "term/screen/line.h"

namespace tarvic::term {

class Grid {
  public:
    Grid() = default;
    Grid(std::size_t rows, const Line& line) : m_lines(rows, line) {}
    // The rows of `lines`, top to bottom.
    explicit Grid(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    std::size_t size() const { return m_lines.size(); }
    Line& operator[](std::size_t row) { return m_lines[slot(row)]; }
    const Line& operator[](std::size_t row) const { return m_lines[slot(row)]; }

    // The top row becomes the bottom one and every other row moves up by one.
    void rotate_up() {
        if (++m_top == m_lines.size()) m_top = 0;
    }

    // Every row gets the change stamp `stamp`, in the order they are stored.
    void stamp_all(std::uint64_t stamp) {
        for (Line& line : m_lines) line.stamp(stamp);
    }

    // The rows as a vector from the top, for the operations that rearrange or resize them.
    std::vector<Line>& rows() {
        std::rotate(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(m_top),
                    m_lines.end());
        m_top = 0;
        return m_lines;
    }

    template <class G, class L>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Line;
        using difference_type = std::ptrdiff_t;
        using pointer = L*;
        using reference = L&;

        Iterator() = default;
        Iterator(G* grid, std::size_t row) : m_grid(grid), m_row(row) {}
        L& operator*() const { return (*m_grid)[m_row]; }
        L* operator->() const { return &(*m_grid)[m_row]; }
        Iterator& operator++() {
            ++m_row;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++m_row;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_row == b.m_row; }

      private:
        G* m_grid = nullptr;
        std::size_t m_row = 0;
    };
    using iterator = Iterator<Grid, Line>;
    using const_iterator = Iterator<const Grid, const Line>;

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    std::size_t slot(std::size_t row) const {
        const std::size_t at = row + m_top;
        return at < m_lines.size() ? at : at - m_lines.size();
    }

    std::vector<Line> m_lines;
    // The slot of the top row.
    std::size_t m_top = 0;
};

}  // namespace tarvic::term
