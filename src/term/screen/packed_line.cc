// Packing a row for the scrollback and unpacking it again.
#include "term/screen/packed_line.h"

#include <algorithm>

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
    bool simple = true;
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
    m_text.resize(c);
    for (; c < stored; ++c) {
        const StoredCell& cell = line.stored(c);
        if (simple && !cell.is_cluster() && cell.width() == 1 && cell.value() < 0x80) {
            m_text.push_back(static_cast<char>(cell.value()));
        } else {
            if (simple) {
                simple = false;
                m_offsets.reserve(stored + 1);
                m_widths.reserve(stored);
                for (std::uint32_t i = 0; i < c; ++i) m_offsets.push_back(i);
                m_widths.assign(c, 1);
            }
            m_offsets.push_back(static_cast<std::uint32_t>(m_text.size()));
            m_widths.push_back(cell.width());
            line.append_text(c, m_text);
        }
        // A continuation cell belongs to its wide character's run.
        if (m_runs.empty() || (cell.width() != 0 && !cell.same_attrs(*previous))) {
            m_runs.push_back(Run{static_cast<std::uint32_t>(c), cell.attrs()});
            previous = &cell;
        }
    }
    if (!simple) m_offsets.push_back(static_cast<std::uint32_t>(m_text.size()));
    m_text.shrink_to_fit();
    m_runs.shrink_to_fit();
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
