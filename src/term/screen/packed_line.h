// A row as the scrollback keeps it: the cells' text with attribute runs instead of a record per
// cell, and no storage for the default blanks at its end. Ten thousand rows of history cost a
// small fraction of what the same rows cost on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/cell.h"
#include "term/screen/line.h"

namespace tarvic::term {

class PackedLine {
  public:
    PackedLine() = default;
    explicit PackedLine(const Line& line);

    // The row as the screen holds it, every cell as it was.
    Line unpack() const;

    std::size_t size() const { return m_cols; }
    bool wrapped() const { return m_wrapped; }
    std::uint64_t changed_at() const { return m_changed_at; }

    // Calls fn(text, width, attrs) for every cell left to right: a continuation cell has empty
    // text and width 0 and its wide character's attributes.
    template <class Fn>
    void for_each_cell(Fn&& fn) const;

    // Calls fn(text, widths, cells, attrs) for every run of cells with equal attributes, then
    // once for the default blanks at the end (when there are any; they may have the same
    // attributes as the run before). `widths` holds one entry per cell, 0 for a continuation
    // cell, or is empty when every cell of the run has width 1.
    template <class Fn>
    void for_each_run(Fn&& fn) const;

  private:
    struct Run {
        std::uint32_t first_cell;
        Attrs attrs;
    };

    void pack_tail(const Line& line, std::size_t c, std::size_t stored, const StoredCell* previous);

    std::string m_text;
    // Empty when every stored cell is one byte of width 1; else one width per stored cell and
    // one text offset per stored cell plus the end.
    std::vector<std::uint32_t> m_offsets;
    std::vector<std::uint8_t> m_widths;
    std::vector<Run> m_runs;
    std::uint64_t m_changed_at = 0;
    std::uint32_t m_cols = 0;
    // Cells kept; the rest up to m_cols are default blanks.
    std::uint32_t m_stored = 0;
    bool m_wrapped = false;
};

template <class Fn>
void PackedLine::for_each_cell(Fn&& fn) const {
    const bool simple = m_offsets.empty();
    std::size_t run = 0;
    for (std::uint32_t c = 0; c < m_stored; ++c) {
        while (run + 1 < m_runs.size() && m_runs[run + 1].first_cell <= c) ++run;
        if (simple) {
            fn(std::string_view(m_text).substr(c, 1), std::uint8_t{1}, m_runs[run].attrs);
        } else {
            fn(std::string_view(m_text).substr(m_offsets[c], m_offsets[c + 1] - m_offsets[c]),
               m_widths[c], m_runs[run].attrs);
        }
    }
    static const Attrs DEFAULT{};
    for (std::uint32_t c = m_stored; c < m_cols; ++c)
        fn(std::string_view(" "), std::uint8_t{1}, DEFAULT);
}

template <class Fn>
void PackedLine::for_each_run(Fn&& fn) const {
    const bool simple = m_offsets.empty();
    const std::string_view text(m_text);
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        std::uint32_t first = m_runs[r].first_cell;
        std::uint32_t end = r + 1 < m_runs.size() ? m_runs[r + 1].first_cell : m_stored;
        if (simple) {
            fn(text.substr(first, end - first), std::basic_string_view<std::uint8_t>(),
               std::size_t{end - first}, m_runs[r].attrs);
        } else {
            fn(text.substr(m_offsets[first], m_offsets[end] - m_offsets[first]),
               std::basic_string_view<std::uint8_t>(m_widths.data() + first, end - first),
               std::size_t{end - first}, m_runs[r].attrs);
        }
    }
    if (m_stored < m_cols) {
        static const Attrs DEFAULT{};
        std::string blanks(m_cols - m_stored, ' ');
        fn(std::string_view(blanks), std::basic_string_view<std::uint8_t>(), blanks.size(),
           DEFAULT);
    }
}

}  // namespace tarvic::term
