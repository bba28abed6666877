// Packing a row for the scrollback and unpacking it again.
#include "term/screen/packed_line.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/utf8.h"

namespace tarvic::term {

namespace {
// Rows up to this many cells are packed in buffers on the stack.
constexpr std::size_t STACK_CELLS = 1024;

// The narrow ASCII cells a row starts with, nearly every history row all of them: a byte a cell
// into `text`, the cells that start a run into `run_starts` (the first cell starts one).
// Returns where they end, with `previous` at the cell that started the last run. With `Uniform`,
// the row's cells all have the same attributes and start no run but the first.
template <bool Uniform>
std::size_t pack_ascii(const StoredCell* cells, std::size_t stored, char* text,
                       std::uint32_t* run_starts, std::size_t& run_count,
                       const StoredCell*& previous) {
    constexpr std::uint32_t NARROW_ASCII = StoredCell::make(0, 1, false);
    auto narrow_ascii = [](const StoredCell& cell) {
        return (cell.content() & ~std::uint32_t{0x7F}) == NARROW_ASCII;
    };
    if (stored == 0 || !narrow_ascii(cells[0])) return 0;
    text[0] = static_cast<char>(cells[0].content() & 0x7F);
    run_starts[run_count++] = 0;
    previous = &cells[0];
    std::size_t c = 1;
    for (; c < stored; ++c) {
        const StoredCell& cell = cells[c];
        if (!narrow_ascii(cell)) break;
        text[c] = static_cast<char>(cell.content() & 0x7F);
        if (!Uniform && !cell.same_attrs(*previous)) {
            run_starts[run_count++] = static_cast<std::uint32_t>(c);
            previous = &cell;
        }
    }
    return c;
}

// Writes the UTF-8 of `cp` (nothing for 0) as four bytes at `out`, of which the first the
// result says hold the sequence: the same steps for every length, as text that mixes ASCII, CJK
// and emoji gives no pattern for a branch on the length to learn.
std::size_t encode_word(std::uint32_t cp, char* out) {
    static_assert(std::endian::native == std::endian::little);
    static constexpr std::uint8_t LEADS[] = {0, 0, 0xC0, 0xE0, 0xF0};
    static constexpr std::uint8_t LEAD_SHIFTS[] = {0, 0, 6, 12, 18};
    const std::size_t length = (cp != 0) + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
    // The three bytes after the lead of a four-byte sequence: a shorter one has their last.
    const std::uint64_t tail =
        (0x80 | (cp >> 12 & 0x3F)) | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16;
    const auto word = static_cast<std::uint32_t>((LEADS[length] | cp >> LEAD_SHIFTS[length]) |
                                                 (tail >> (8 * (4 - length))) << 8);
    std::memcpy(out, &word, sizeof word);
    return length;
}
}  // namespace

PackedLine::PackedLine(const Line& line)
    : m_changed_at(line.changed_at()),
      m_cols(static_cast<std::uint32_t>(line.size())),
      m_wrapped(line.wrapped()) {
    std::size_t stored = std::min(line.written_width(), line.size());
    while (stored > 0 && line.stored(stored - 1).is_default_blank()) --stored;
    m_stored = static_cast<std::uint32_t>(stored);
    if (stored > STACK_CELLS ||
        !(line.uniform() ? pack_single<true>(line) : pack_single<false>(line))) {
        pack_any(line);
    }
}

// Every cell one code point, a continuation cell none (a row without clusters, nearly every
// row): one pass writes the text, widths and runs on the stack, without offsets. Returns false,
// having kept nothing, for any other row. `Uniform`: the row's cells have one set of attributes.
template <bool Uniform>
bool PackedLine::pack_single(const Line& line) {
    char text[4 * STACK_CELLS];
    // One past the cells, for the continuation cell a wide one at the end would have.
    std::uint8_t widths[STACK_CELLS + 1];
    std::uint32_t run_starts[STACK_CELLS];
    std::size_t run_count = 0;
    const StoredCell* previous = nullptr;
    const StoredCell* const cells = line.cells();
    const std::uint32_t stored = m_stored;
    const std::size_t ascii =
        pack_ascii<Uniform>(cells, stored, text, run_starts, run_count, previous);
    if (!previous && stored > 0) {
        // The first cell starts the first run.
        run_starts[run_count++] = 0;
        previous = &cells[0];
    }
    std::size_t size = ascii;
    // Any bit but the lowest set when a cell is not narrow.
    std::uint32_t not_narrow = 0;
    constexpr std::uint32_t CONTINUATION = StoredCell::make(0, 0, false);
    for (auto c = static_cast<std::uint32_t>(ascii); c < stored;) {
        const StoredCell& cell = cells[c];
        const std::uint32_t content = cell.content();
        // Without the cluster bit, the bits above the code point are the width: 1 or 2 with a
        // code point, 0 without (a continuation cell, which has no text and is in the run
        // before it).
        const std::uint32_t width = content >> 29;
        const std::uint32_t value = content & StoredCell::VALUE_MASK;
        if (content >= StoredCell::CLUSTER_BIT || (width == 0) != (value == 0)) return false;
        widths[c] = static_cast<std::uint8_t>(width);
        not_narrow |= width ^ 1;
        size += encode_word(value, text + size);
        if (!Uniform && width != 0 && !cell.same_attrs(*previous)) {
            run_starts[run_count++] = c;
            previous = &cell;
        }
        // A wide character and its continuation cell in one step, with no branch on the width.
        const std::uint32_t next = c + 1 < stored ? cells[c + 1].content() : ~CONTINUATION;
        widths[c + 1] = 0;
        c += 1 + ((width == 2) & (next == CONTINUATION));
    }
    const bool narrow = not_narrow == 0;
    if (!narrow && ascii > 0) std::memset(widths, 1, ascii);
    store(line, std::string_view(text, size), narrow ? nullptr : widths, nullptr, run_starts,
          run_count);
    return true;
}

// Any row: widths are kept when a cell is not narrow, and text offsets only when a cell holds
// more than one code point or none with a width: the cells of other rows are found by the
// lengths of the code points in the text. One pass writes all three into buffers on the stack
// (on the heap for a row too long for them).
void PackedLine::pack_any(const Line& line) {
    const std::size_t stored = m_stored;
    const std::size_t most = 4 * stored + line.cluster_bytes();
    char local_text[4 * STACK_CELLS];
    std::uint8_t local_widths[STACK_CELLS];
    std::uint32_t local_offsets[STACK_CELLS + 1];
    std::string spill_text;
    std::vector<std::uint8_t> spill_widths;
    std::vector<std::uint32_t> spill_offsets;
    char* text = local_text;
    std::uint8_t* widths = local_widths;
    std::uint32_t* offsets = local_offsets;
    if (most > sizeof local_text) {
        spill_text.resize(most);
        text = spill_text.data();
    }
    if (stored > STACK_CELLS) {
        spill_widths.resize(stored);
        spill_offsets.resize(stored + 1);
        widths = spill_widths.data();
        offsets = spill_offsets.data();
    }
    std::vector<std::uint32_t> run_starts(stored);
    std::size_t run_count = 0;
    const StoredCell* previous = nullptr;
    const std::size_t ascii =
        pack_ascii<false>(line.cells(), stored, text, run_starts.data(), run_count, previous);
    for (std::size_t i = 0; i < ascii; ++i) {
        widths[i] = 1;
        offsets[i] = static_cast<std::uint32_t>(i);
    }
    bool narrow = true;
    bool single = true;  // every cell one code point, a continuation cell none
    std::size_t size = ascii;
    for (std::size_t c = ascii; c < stored; ++c) {
        const StoredCell& cell = line.stored(c);
        const std::uint8_t width = cell.width();
        offsets[c] = static_cast<std::uint32_t>(size);
        widths[c] = width;
        narrow &= width == 1;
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
            run_starts[run_count++] = static_cast<std::uint32_t>(c);
            previous = &cell;
        }
    }
    offsets[stored] = static_cast<std::uint32_t>(size);
    store(line, std::string_view(text, size), !narrow || !single ? widths : nullptr,
          single ? nullptr : offsets, run_starts.data(), run_count);
}

// Keeps the row in one allocation: its runs (each with the attributes of the cell it starts at),
// then the offsets and the widths when there are any, then the text.
void PackedLine::store(const Line& line, std::string_view text, const std::uint8_t* widths,
                       const std::uint32_t* offsets, const std::uint32_t* run_starts,
                       std::size_t run_count) {
    m_text_size = static_cast<std::uint32_t>(text.size());
    m_run_count = static_cast<std::uint32_t>(run_count);
    m_has_widths = widths != nullptr;
    m_has_offsets = offsets != nullptr;
    const std::size_t total = storage_size();
    if (total == 0) return;
    m_data = std::make_unique_for_overwrite<std::byte[]>(total);
    for (std::size_t r = 0; r < run_count; ++r) {
        new (m_data.get() + r * sizeof(Run)) Run{run_starts[r], line.stored(run_starts[r]).attrs()};
    }
    if (offsets) std::memcpy(offsets_at(), offsets, (m_stored + 1) * sizeof(std::uint32_t));
    if (widths) std::memcpy(widths_at(), widths, m_stored);
    std::memcpy(text_at(), text.data(), text.size());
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
