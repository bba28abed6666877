// Packing a row for the scrollback and unpacking it again.
#include "term/screen/packed_line.h"

#include <algorithm>

#include "base/utf8.h"

namespace tarvic::term {

namespace {
// Rows up to this many cells are packed in buffers on the stack.
constexpr std::size_t STACK_CELLS = 1024;
}  // namespace

PackedLine::PackedLine(const Line& line)
    : m_changed_at(line.changed_at()),
      m_cols(static_cast<std::uint32_t>(line.size())),
      m_wrapped(line.wrapped()) {
    std::size_t stored = std::min(line.written_width(), line.size());
    while (stored > 0 && line.stored(stored - 1).is_default_blank()) --stored;
    m_stored = static_cast<std::uint32_t>(stored);
    if (stored > STACK_CELLS || !pack_single(line)) pack_any(line);
}

// Every cell one code point, a continuation cell none (a row without clusters, nearly every
// row): one pass writes the text, widths and runs on the stack, and each member is allocated
// once at its size, without offsets. Returns false, having kept nothing, for any other row.
bool PackedLine::pack_single(const Line& line) {
    char text[4 * STACK_CELLS];
    std::uint8_t widths[STACK_CELLS];
    std::uint32_t run_starts[STACK_CELLS];
    std::size_t size = 0;
    std::size_t run_count = 0;
    bool narrow = true;
    const StoredCell* previous = nullptr;
    constexpr std::uint32_t CONTINUATION = StoredCell::make(0, 0, false);
    for (std::uint32_t c = 0; c < m_stored; ++c) {
        const StoredCell& cell = line.stored(c);
        const std::uint8_t width = cell.width();
        const std::uint32_t value = cell.value();
        if (cell.is_cluster() || (value != 0) != (width != 0)) return false;
        widths[c] = width;
        if (value < 0x80) {
            text[size] = static_cast<char>(value);
            size += value != 0;
        } else {
            size += utf8::encode(value, text + size);
        }
        // A continuation cell belongs to its wide character's run.
        if (!previous || (width != 0 && !cell.same_attrs(*previous))) {
            run_starts[run_count++] = c;
            previous = &cell;
        }
        if (width == 1) continue;
        narrow = false;
        // A wide character and its continuation cell in one step.
        if (width == 2 && c + 1 < m_stored && line.stored(c + 1).content() == CONTINUATION) {
            widths[++c] = 0;
        }
    }
    m_text = std::string(text, size);
    if (!narrow) m_widths.assign(widths, widths + m_stored);
    m_runs.reserve(run_count);
    for (std::size_t r = 0; r < run_count; ++r) {
        m_runs.push_back(Run{run_starts[r], line.stored(run_starts[r]).attrs()});
    }
    return true;
}

void PackedLine::pack_any(const Line& line) {
    const std::size_t stored = m_stored;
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

// The cells from `c` on, the first of them not narrow ASCII. Widths are kept when a cell is not
// narrow, and text offsets only when a cell holds more than one code point: the cells of other
// rows are found by the lengths of the code points in the text. One pass writes all three into
// buffers on the stack (on the heap for a row too long for them), kept at their final sizes.
void PackedLine::pack_tail(const Line& line, std::size_t c, std::size_t stored,
                           const StoredCell* previous) {
    constexpr std::size_t CELLS = 1024;
    constexpr std::size_t BYTES = 4096;
    const std::size_t most = c + 4 * (stored - c) + line.cluster_bytes();
    char local_text[BYTES];
    std::uint8_t local_widths[CELLS];
    std::uint32_t local_offsets[CELLS + 1];
    std::string spill_text;
    std::vector<std::uint8_t> spill_widths;
    std::vector<std::uint32_t> spill_offsets;
    char* text = local_text;
    std::uint8_t* widths = local_widths;
    std::uint32_t* offsets = local_offsets;
    if (most > BYTES) {
        spill_text.resize(most);
        text = spill_text.data();
    }
    if (stored > CELLS) {
        spill_widths.resize(stored);
        spill_offsets.resize(stored + 1);
        widths = spill_widths.data();
        offsets = spill_offsets.data();
    }
    std::copy(m_text.data(), m_text.data() + c, text);
    for (std::size_t i = 0; i < c; ++i) {
        widths[i] = 1;
        offsets[i] = static_cast<std::uint32_t>(i);
    }
    bool narrow = true;
    bool single = true;  // every cell one code point, a continuation cell none
    std::size_t size = c;
    constexpr std::uint32_t CONTINUATION = StoredCell::make(0, 0, false);
    for (; c < stored; ++c) {
        const StoredCell& cell = line.stored(c);
        const std::uint8_t width = cell.width();
        offsets[c] = static_cast<std::uint32_t>(size);
        widths[c] = width;
        narrow &= width == 1;
        if (width == 2 && !cell.is_cluster() && cell.value() != 0 && c + 1 < stored &&
            line.stored(c + 1).content() == CONTINUATION) {
            // A wide character of one code point and its continuation cell, in one step.
            size += utf8::encode(cell.value(), text + size);
            if (!previous || !cell.same_attrs(*previous)) {
                m_runs.push_back(Run{static_cast<std::uint32_t>(c), cell.attrs()});
                previous = &cell;
            }
            ++c;
            offsets[c] = static_cast<std::uint32_t>(size);
            widths[c] = 0;
            continue;
        }
        if (cell.is_cluster()) {
            single = false;
            size += line.copy_text(c, text + size);
        } else if (cell.value() != 0) {
            single &= width != 0;
            size += utf8::encode(cell.value(), text + size);
        } else {
            single &= width == 0;
        }
        // A continuation cell belongs to its wide character's run.
        if (!previous || (width != 0 && !cell.same_attrs(*previous))) {
            m_runs.push_back(Run{static_cast<std::uint32_t>(c), cell.attrs()});
            previous = &cell;
        }
    }
    offsets[stored] = static_cast<std::uint32_t>(size);
    m_text.assign(text, size);
    if (!narrow || !single) m_widths.assign(widths, widths + stored);
    if (!single) m_offsets.assign(offsets, offsets + stored + 1);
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
