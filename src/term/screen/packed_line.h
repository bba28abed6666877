// A row as the scrollback keeps it: the cells' text with attribute runs instead of a record per
// cell, and no storage for the default blanks at its end. Ten thousand rows of history cost a
// small fraction of what the same rows cost on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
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
    // cell, or is empty when every cell of the row has width 1.
    template <class Fn>
    void for_each_run(Fn&& fn) const;

  private:
    struct Run {
        std::uint32_t first_cell;
        Attrs attrs;
    };

    bool pack_single(const Line& line);
    void pack_any(const Line& line);
    void pack_tail(const Line& line, std::size_t c, std::size_t stored, const StoredCell* previous);

    // The bytes of stored cell `c`, whose text starts at `at`, on a row without offsets: none
    // for a continuation cell, else one code point.
    std::size_t single_size(std::uint32_t c, std::size_t at) const {
        if (!m_widths.empty() && m_widths[c] == 0) return 0;
        return static_cast<std::size_t>(
            utf8::sequence_length(static_cast<std::uint8_t>(m_text[at])));
    }

    std::string m_text;
    // One width per stored cell, or empty when every stored cell has width 1.
    std::vector<std::uint8_t> m_widths;
    // One text offset per stored cell plus the end, or empty when every stored cell holds one
    // code point (a continuation cell none): then the cells are found in the text itself.
    std::vector<std::uint32_t> m_offsets;
    std::vector<Run> m_runs;
    std::uint64_t m_changed_at = 0;
    std::uint32_t m_cols = 0;
    // Cells kept; the rest up to m_cols are default blanks.
    std::uint32_t m_stored = 0;
    bool m_wrapped = false;
};

template <class Fn>
void PackedLine::for_each_cell(Fn&& fn) const {
    const std::string_view text(m_text);
    std::size_t run = 0;
    std::size_t at = 0;
    for (std::uint32_t c = 0; c < m_stored; ++c) {
        while (run + 1 < m_runs.size() && m_runs[run + 1].first_cell <= c) ++run;
        const std::size_t bytes =
            m_offsets.empty() ? single_size(c, at) : m_offsets[c + 1] - m_offsets[c];
        fn(text.substr(at, bytes), m_widths.empty() ? std::uint8_t{1} : m_widths[c],
           m_runs[run].attrs);
        at += bytes;
    }
    static const Attrs DEFAULT{};
    for (std::uint32_t c = m_stored; c < m_cols; ++c)
        fn(std::string_view(" "), std::uint8_t{1}, DEFAULT);
}

template <class Fn>
void PackedLine::for_each_run(Fn&& fn) const {
    // ASCII of width 1 only: a byte a cell.
    const bool bytes_only = m_widths.empty() && m_text.size() == m_stored;
    const std::string_view text(m_text);
    std::size_t at = 0;
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        std::uint32_t first = m_runs[r].first_cell;
        std::uint32_t end = r + 1 < m_runs.size() ? m_runs[r + 1].first_cell : m_stored;
        std::size_t stop;
        if (bytes_only) {
            stop = end;
        } else if (r + 1 == m_runs.size()) {
            stop = m_text.size();  // the last run holds the rest of the text
        } else if (!m_offsets.empty()) {
            stop = m_offsets[end];
        } else {
            stop = at;
            for (std::uint32_t c = first; c < end; ++c) stop += single_size(c, stop);
        }
        fn(text.substr(at, stop - at),
           m_widths.empty()
               ? std::basic_string_view<std::uint8_t>()
               : std::basic_string_view<std::uint8_t>(m_widths.data() + first, end - first),
           std::size_t{end - first}, m_runs[r].attrs);
        at = stop;
    }
    if (m_stored < m_cols) {
        static const Attrs DEFAULT{};
        std::string blanks(m_cols - m_stored, ' ');
        fn(std::string_view(blanks), std::basic_string_view<std::uint8_t>(), blanks.size(),
           DEFAULT);
    }
}

}  // namespace tarvic::term
