// Packing a row for the scrollback and unpacking it again.
#include "term/screen/packed_line.h"

#include <algorithm>

#include "base/utf8.h"

namespace tarvic::term {

PackedLine::PackedLine(const Line& line)
    : m_changed_at(line.changed_at()),
      m_cols(static_cast<std::uint32_t>(line.size())),
      m_wrapped(line.wrapped()) {
    std::size_t stored = std::min(line.written_width(), line.size());
    while (stored > 0 && line.stored(stored - 1).is_default_blank()) --stored;
    m_stored = static_cast<std::uint32_t>(stored);

    // Nearly every history row is ASCII text of width 1: its cells are stored as their bytes
    // alone until a cell that is not turns the row into one with offsets and widths.
    const StoredCell* previous = nullptr;
    m_text.resize(stored);
    constexpr std::uint32_t NARROW_ASCII = StoredCell::make(0, 1, false);
    std::size_t c = 0;
    for (char* out = m_text.data(); c < stored; ++c) {
        const StoredCell& cell = line.stored(c);
        if ((cell.content() & ~std::uint32_t{0x7F}) != NARROW_ASCII) break;
        out[c] = static_cast<char>(cell.content() & 0x7F);
        if (!previous || !cell.same_attrs(*previous)) {
            m_runs.push_back(Run{static_cast<std::uint32_t>(c), cell.attrs()});
            previous = &cell;
        }
    }
    if (c < stored) pack_tail(line, c, stored, previous);
    m_text.shrink_to_fit();
    m_runs.shrink_to_fit();
}

// The cells from `c` on, the first of them not narrow ASCII: a text offset and a width for every
// cell of the row, and the text written in place once its length is known.
void PackedLine::pack_tail(const Line& line, std::size_t c, std::size_t stored,
                           const StoredCell* previous) {
    m_offsets.resize(stored + 1);
    m_widths.resize(stored);
    for (std::size_t i = 0; i < c; ++i) {
        m_offsets[i] = static_cast<std::uint32_t>(i);
        m_widths[i] = 1;
    }
    std::size_t size = c;
    for (std::size_t i = c; i < stored; ++i) size += line.text_size(i);
    m_text.resize(size);
    size = c;
    for (; c < stored; ++c) {
        const StoredCell& cell = line.stored(c);
        m_offsets[c] = static_cast<std::uint32_t>(size);
        m_widths[c] = cell.width();
        if (cell.is_cluster()) {
            size += line.copy_text(c, m_text.data() + size);
        } else if (cell.value() != 0) {
            size += utf8::encode(cell.value(), m_text.data() + size);
        }
        // A continuation cell belongs to its wide character's run.
        if (!previous || (cell.width() != 0 && !cell.same_attrs(*previous))) {
            m_runs.push_back(Run{static_cast<std::uint32_t>(c), cell.attrs()});
            previous = &cell;
        }
    }
    m_offsets[stored] = static_cast<std::uint32_t>(size);
}

Line PackedLine::unpack() const {
    Line line(m_cols, Attrs{});
    std::size_t col = 0;
    for_each_cell([&](std::string_view text, std::uint8_t width, const Attrs& attrs) {
        if (col < m_stored) line.set(col, text, attrs, width);
        ++col;
    });
    line.set_wrapped(m_wrapped);
    line.stamp(m_changed_at);
    return line;
}

}  // namespace tarvic::term
