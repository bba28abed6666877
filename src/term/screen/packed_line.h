// A row as the scrollback keeps it: the cells' text with attribute runs instead of a record per
// cell, and no storage for the default blanks at its end. Ten thousand rows of history cost a
// small fraction of what the same rows cost on the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    PackedLine(const PackedLine&) = delete;
    PackedLine& operator=(const PackedLine&) = delete;
    PackedLine(PackedLine&&) noexcept = default;
    PackedLine& operator=(PackedLine&&) noexcept = default;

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
    // attributes as the run before) with no text and no widths, `cells` being their count: any
    // other run has one or the other. `widths` holds one entry per cell, 0 for a continuation
    // cell, or is empty when every cell of the row has width 1.
    template <class Fn>
    void for_each_run(Fn&& fn) const;

  private:
    struct Run {
        std::uint32_t first_cell;
        Attrs attrs;
    };

    template <bool Uniform>
    bool pack_single(const Line& line);
    void pack_any(const Line& line);
    void store(const Line& line, std::string_view text, const std::uint8_t* widths,
               const std::uint32_t* offsets, const std::uint32_t* run_starts,
               std::size_t run_count);

    std::size_t storage_size() const {
        return m_run_count * sizeof(Run) + (m_has_offsets ? (m_stored + 1) * 4 : 0) +
               (m_has_widths ? m_stored : 0) + m_text_size;
    }
    std::byte* offsets_at() const { return m_data.get() + m_run_count * sizeof(Run); }
    std::byte* widths_at() const {
        return offsets_at() + (m_has_offsets ? (m_stored + 1) * sizeof(std::uint32_t) : 0);
    }
    std::byte* text_at() const { return widths_at() + (m_has_widths ? m_stored : 0); }

    const Run* runs() const { return reinterpret_cast<const Run*>(m_data.get()); }
    // One offset per stored cell plus the end, or null when every stored cell holds one code
    // point (a continuation cell none): then the cells are found in the text itself.
    const std::uint32_t* offsets() const {
        return m_has_offsets ? reinterpret_cast<const std::uint32_t*>(offsets_at()) : nullptr;
    }
    // One width per stored cell, or null when every stored cell has width 1.
    const std::uint8_t* widths() const {
        return m_has_widths ? reinterpret_cast<const std::uint8_t*>(widths_at()) : nullptr;
    }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(text_at()), m_text_size};
    }

    // The bytes of stored cell `c`, whose text starts at `at`, on a row without offsets: none
    // for a continuation cell, else one code point.
    std::size_t single_size(std::uint32_t c, std::size_t at) const {
        if (m_has_widths && widths()[c] == 0) return 0;
        return static_cast<std::size_t>(
            utf8::sequence_length(static_cast<std::uint8_t>(text()[at])));
    }

    // One allocation: the runs, then the offsets and the widths when kept, then the text.
    std::unique_ptr<std::byte[]> m_data;
    std::uint64_t m_changed_at = 0;
    std::uint32_t m_cols = 0;
    // Cells kept; the rest up to m_cols are default blanks.
    std::uint32_t m_stored = 0;
    std::uint32_t m_text_size = 0;
    std::uint32_t m_run_count = 0;
    bool m_has_widths = false;
    bool m_has_offsets = false;
    bool m_wrapped = false;
};

template <class Fn>
void PackedLine::for_each_cell(Fn&& fn) const {
    const std::string_view text = this->text();
    const Run* const runs = this->runs();
    const std::uint32_t* const offsets = this->offsets();
    const std::uint8_t* const widths = this->widths();
    std::size_t run = 0;
    std::size_t at = 0;
    for (std::uint32_t c = 0; c < m_stored; ++c) {
        while (run + 1 < m_run_count && runs[run + 1].first_cell <= c) ++run;
        const std::size_t bytes = offsets ? offsets[c + 1] - offsets[c] : single_size(c, at);
        fn(text.substr(at, bytes), widths ? widths[c] : std::uint8_t{1}, runs[run].attrs);
        at += bytes;
    }
    static const Attrs DEFAULT{};
    for (std::uint32_t c = m_stored; c < m_cols; ++c)
        fn(std::string_view(" "), std::uint8_t{1}, DEFAULT);
}

template <class Fn>
void PackedLine::for_each_run(Fn&& fn) const {
    const std::string_view text = this->text();
    const Run* const runs = this->runs();
    const std::uint32_t* const offsets = this->offsets();
    const std::uint8_t* const widths = this->widths();
    // ASCII of width 1 only: a byte a cell.
    const bool bytes_only = !widths && text.size() == m_stored;
    std::size_t at = 0;
    for (std::size_t r = 0; r < m_run_count; ++r) {
        std::uint32_t first = runs[r].first_cell;
        std::uint32_t end = r + 1 < m_run_count ? runs[r + 1].first_cell : m_stored;
        std::size_t stop;
        if (bytes_only) {
            stop = end;
        } else if (r + 1 == m_run_count) {
            stop = text.size();  // the last run holds the rest of the text
        } else if (offsets) {
            stop = offsets[end];
        } else {
            stop = at;
            for (std::uint32_t c = first; c < end; ++c) stop += single_size(c, stop);
        }
        fn(text.substr(at, stop - at),
           widths ? std::basic_string_view<std::uint8_t>(widths + first, end - first)
                  : std::basic_string_view<std::uint8_t>(),
           std::size_t{end - first}, runs[r].attrs);
        at = stop;
    }
    if (m_stored < m_cols) {
        static const Attrs DEFAULT{};
        fn(std::string_view(), std::basic_string_view<std::uint8_t>(),
           std::size_t{m_cols - m_stored}, DEFAULT);
    }
}

}  // namespace tarvic::term
