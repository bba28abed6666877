// One row of the grid: compact cells, change stamp and soft-wrap flag.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/utf8.h"
#include "term/cell.h"
#include "term/unicode.h"

namespace tarvic::term {

// A cell as a row stores it: 20 bytes. A cluster of one code point (nearly every cell) sits
// inline; longer clusters live in the row's side table and the cell holds their slot.
class StoredCell {
  public:
    StoredCell() = default;
    StoredCell(std::uint32_t content, const Attrs& attrs);

    // Bit 31: the content is a side-table slot; bits 29-30: width; bits 0-28: code point or slot.
    static constexpr std::uint32_t CLUSTER_BIT = 0x80000000u;
    static constexpr std::uint32_t VALUE_MASK = 0x1FFFFFFFu;
    static constexpr std::uint32_t make(std::uint32_t value, std::uint8_t width, bool cluster) {
        return (cluster ? CLUSTER_BIT : 0) | (std::uint32_t{width} << 29) | value;
    }

    std::uint8_t width() const { return static_cast<std::uint8_t>((m_content >> 29) & 3); }
    bool is_cluster() const { return (m_content & CLUSTER_BIT) != 0; }
    std::uint32_t value() const { return m_content & VALUE_MASK; }
    std::uint32_t content() const { return m_content; }
    void set_content(std::uint32_t content) { m_content = content; }
    Attrs attrs() const;
    bool has_attrs(const Attrs& attrs) const;
    bool same_attrs(const StoredCell& other) const {
        // The 16 bytes of attributes after the content, compared as two words.
        return attr_word(0) == other.attr_word(0) && attr_word(8) == other.attr_word(8);
    }
    // Text " ", width 1, default attributes.
    bool is_default_blank() const {
        return m_content == make(' ', 1, false) && m_fg.is_default() && m_bg.is_default() &&
               m_underline_color.is_default() && m_flags == 0 &&
               m_underline == UnderlineStyle::None && m_hyperlink == 0;
    }

  private:
    std::uint64_t attr_word(std::size_t at) const {
        static_assert(offsetof(StoredCell, m_fg) == 4 && offsetof(StoredCell, m_hyperlink) == 18);
        std::uint64_t word;
        std::memcpy(&word, reinterpret_cast<const char*>(this) + 4 + at, sizeof word);
        return word;
    }

    std::uint32_t m_content = make(' ', 1, false);
    Color m_fg;
    Color m_bg;
    Color m_underline_color;
    std::uint8_t m_flags = 0;
    UnderlineStyle m_underline = UnderlineStyle::None;
    std::uint16_t m_hyperlink = 0;
};
static_assert(sizeof(StoredCell) == 20);
static_assert(std::is_standard_layout_v<StoredCell>);

// What a run of clusters written side by side took: the first `count` of them, up to the
// column `end`.
struct SimplePlaced {
    std::size_t count = 0;
    std::size_t end = 0;
};

// A row's clusters of more than one code point by slot, an empty string being a free slot. The
// slots are allocated with the first such cluster and freed with the last: nearly every row has
// none, and a row without them stays small to move.
class ClusterSlots {
  public:
    ClusterSlots() = default;
    ClusterSlots(const ClusterSlots& other);
    ClusterSlots& operator=(const ClusterSlots& other);
    ClusterSlots(ClusterSlots&&) noexcept = default;
    ClusterSlots& operator=(ClusterSlots&&) noexcept = default;

    bool empty() const { return !m_slots; }
    const std::string& operator[](std::size_t slot) const { return (*m_slots)[slot]; }
    std::span<const std::string> all() const {
        return m_slots ? std::span<const std::string>(*m_slots) : std::span<const std::string>();
    }
    // The slots to change, allocated on first use.
    std::vector<std::string>& slots();
    void clear() { m_slots.reset(); }

  private:
    // Null while there are no slots, so that asking costs one load.
    std::unique_ptr<std::vector<std::string>> m_slots;
};

class Line {
  public:
    Line() = default;
    // `cols` blank cells with the given attributes, not wrapped, never changed.
    Line(std::size_t cols, const Attrs& blank);

    std::size_t size() const { return m_cells.size(); }
    std::uint64_t changed_at() const { return m_changed_at; }
    void stamp(std::uint64_t generation) { m_changed_at = generation; }
    bool wrapped() const { return m_wrapped; }
    void set_wrapped(bool wrapped) { m_wrapped = wrapped; }
    // A mark the diff gives the row when it writes the row's cells, so that it can copy what it
    // wrote while they stay as they were: every operation below that writes a cell, the size or
    // the blanks clears it (0, no mark); a copy or move of the row keeps it, and so do stamps
    // and the wrap flag, which are not among the cells.
    std::uint64_t tag() const { return m_tag; }
    void set_tag(std::uint64_t tag) { m_tag = tag; }

    // Cells by position; `col` must be below size().
    Cell cell(std::size_t col) const;
    std::uint8_t width(std::size_t col) const { return m_cells[col].width(); }
    Attrs attrs(std::size_t col) const { return m_cells[col].attrs(); }
    const StoredCell& stored(std::size_t col) const { return m_cells[col]; }
    // Every cell, for a loop that writes bytes as it reads them: a pointer held in a local is
    // not reloaded after each byte written, as the row's own storage would be.
    const StoredCell* cells() const { return m_cells.data(); }
    void append_text(std::size_t col, std::string& out) const;
    // Writes the text append_text gives at `out` and returns its length, text_size().
    std::size_t copy_text(std::size_t col, char* out) const;
    // The bytes of the row's clusters of more than one code point.
    std::size_t cluster_bytes() const;
    std::size_t text_size(std::size_t col) const {
        const StoredCell& c = m_cells[col];
        if (c.is_cluster()) return m_clusters[c.value()].size();
        // A continuation cell (code point 0) has no text.
        return (c.value() != 0) * utf8::encoded_size(c.value());
    }
    std::string text(std::size_t col) const;

    // Writes one cell; no stamp, no wide-character repair (callers keep the invariant). A row
    // holds well-formed UTF-8 only, as the stream's decoding gives it: ill-formed text is kept
    // with U+FFFD in place of each ill-formed sequence.
    void set(std::size_t col, std::string_view text, const Attrs& attrs, std::uint8_t width);
    // Writes the one code point `cp` of width 1 or 2 at `col`, a wide one followed by its
    // continuation cell; it must fit, and nothing is repaired or stamped, as with set().
    void set_code_point(std::size_t col, char32_t cp, const Attrs& attrs, std::uint8_t width);
    // The same for clusters side by side from `col`, as many of them as end by column `limit`
    // (at most the row's size).
    SimplePlaced set_simple(std::size_t col, std::span<const SimpleCluster> clusters,
                            const Attrs& attrs, std::size_t limit);
    // Writes printable ASCII bytes as narrow cells from `col`; they must fit.
    void set_ascii(std::size_t col, std::string_view run, const Attrs& attrs);
    void set_blank(std::size_t col, const Attrs& blank);

    // The operations below take the change stamp to record when they change the row.
    void erase_cells(std::size_t col, std::size_t n, const Attrs& blank, std::uint64_t stamp);
    void erase_range(std::size_t start, std::size_t end, const Attrs& blank, std::uint64_t stamp);
    void delete_cells(std::size_t col, std::size_t n, const Attrs& blank, std::uint64_t stamp);
    void insert_blanks(std::size_t col, std::size_t n, const Attrs& blank, std::uint64_t stamp);
    void normalize_wide(const Attrs& blank);
    void resize(std::size_t width, const Attrs& blank);

    // Every cell from here on is a default blank (a bound, not always the least one): packing
    // and resetting a row need not look past it.
    std::size_t written_width() const { return m_fill_default ? m_written : m_cells.size(); }

    // Every cell has the attributes of the last fill (a bound: false does not say that some
    // cell has others), so that packing the row need not compare cells for runs.
    bool uniform() const { return m_uniform; }

    // Not soft-wrapped and nothing but default blanks: a row a resize may drop.
    bool is_removable_blank() const;

    // Every cell blank with these attributes (text " ", width 1).
    void fill_blank(const Attrs& blank);
    // As a new row: every cell blank, not wrapped, never changed; the storage is kept.
    void reset(const Attrs& blank) {
        fill_blank(blank);
        m_wrapped = false;
        m_changed_at = 0;
    }

    // Building a row cell by cell (reflow): room for `cols` cells, then appended copies of other
    // rows' cells, continuation cells and blanks.
    void reserve(std::size_t cols) { m_cells.reserve(cols); }
    void push_back_from(const Line& source, std::size_t col);
    void push_back_continuation(const Attrs& attrs);
    void push_back_blanks(std::size_t count, const Attrs& blank);

  private:
    void edited() { m_tag = 0; }
    // Frees the slot of the cluster at `col`, if it holds one.
    void release(std::size_t col) {
        if (m_cells[col].is_cluster()) free_slot(m_cells[col].value());
    }
    void free_slot(std::uint32_t slot);
    std::uint32_t store_cluster(std::string_view text);
    void blank_span(std::size_t start, std::size_t stop, const Attrs& blank);
    void wrote(std::size_t end) { m_written = std::max(m_written, end); }
    // Cells were given `attrs`.
    void written_with(const Attrs& attrs) { m_uniform = m_uniform && attrs == m_fill; }

    std::vector<StoredCell> m_cells;
    ClusterSlots m_clusters;
    std::uint64_t m_changed_at = 0;
    std::uint64_t m_tag = 0;
    // Cells from m_written on still hold the blank of the last fill; m_fill_default says that
    // blank had the default attributes. A 200-column row that holds a short line is reset and
    // packed in proportion to its text, not its width.
    std::size_t m_written = 0;
    Attrs m_fill;
    bool m_fill_default = true;
    // Some cell may have width 0 or 2 (until the row is filled blank): rows of narrow text skip
    // the wide-character repair.
    bool m_may_have_wide = false;
    bool m_wrapped = false;
    bool m_uniform = true;
};

}  // namespace tarvic::term
