// Row operations: erasing, deleting and inserting cells, keeping wide characters whole.
#include "term/screen/line.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/utf8.h"

namespace tarvic::term {

// Keeps a row as fixed-size cells whose content word holds either a code point or, for a longer
// cluster, the index of a string in the row's slots. Writers release the slots of the cells they
// overwrite, store the new content and then move the bookkeeping along: m_written bounds the part
// that may differ from the fill blank, and m_may_have_wide tells whether wide characters need
// checking. Erasing, deleting, inserting and resizing finish with normalize_wide, which blanks
// halves of wide characters that lost their partner.
StoredCell::StoredCell(std::uint32_t content, const Attrs& attrs)
    : m_content(content),
      m_fg(attrs.fg),
      m_bg(attrs.bg),
      m_underline_color(attrs.underline_color),
      m_flags(static_cast<std::uint8_t>(attrs.flags)),
      m_underline(attrs.underline),
      m_hyperlink(attrs.hyperlink) {}

Attrs StoredCell::attrs() const {
    Attrs out;
    out.fg = m_fg;
    out.bg = m_bg;
    out.underline_color = m_underline_color;
    out.flags = m_flags;
    out.underline = m_underline;
    out.hyperlink = m_hyperlink;
    return out;
}

// Compares in place, without building an Attrs. The fields must stay the same set that attrs()
// returns, or cells that look different would be joined into one run.
bool StoredCell::has_attrs(const Attrs& a) const {
    return m_fg == a.fg && m_bg == a.bg && m_underline_color == a.underline_color &&
           m_flags == a.flags && m_underline == a.underline && m_hyperlink == a.hyperlink;
}

namespace {
constexpr std::uint32_t BLANK = StoredCell::make(' ', 1, false);

bool is_continuation(const StoredCell& c) { return c.content() == StoredCell::make(0, 0, false); }

// std::fill for cells: a few cells written, then copies of what is written, doubling each time,
// so that a row costs a few block copies instead of a store per field of every cell, and a short
// span no call.
void fill_cells(std::vector<StoredCell>::iterator first, std::vector<StoredCell>::iterator last,
                const StoredCell& cell) {
    // The block copies below are valid only for a trivially copyable cell.
    static_assert(std::is_trivially_copyable_v<StoredCell>);
    const std::size_t count = static_cast<std::size_t>(last - first);
    StoredCell* const out = &*first;
    const std::size_t stored = std::min<std::size_t>(count, 8);
    for (std::size_t i = 0; i < stored; ++i) out[i] = cell;
    for (std::size_t done = stored; done < count;) {
        // Never more than is already written, so source and target cannot overlap. For 20 cells: 8
        // stored singly, then copies of 8 and 4.
        const std::size_t take = std::min(done, count - done);
        std::memcpy(out + done, out, take * sizeof(StoredCell));
        done += take;
    }
}

// Shared (col, n) arithmetic: start = min(col, size), count = min(n, size - start).
std::pair<std::size_t, std::size_t> range(std::size_t col, std::size_t n, std::size_t size) {
    // Subtracting from the size avoids the sum col + n, which could overflow. With size 10, (8, 5)
    // gives {8, 2} and (12, 5) gives {10, 0}.
    std::size_t start = std::min(col, size);
    return {start, std::min(n, size - start)};
}
}  // namespace

ClusterSlots::ClusterSlots(const ClusterSlots& other)
    : m_slots(other.m_slots ? std::make_unique<std::vector<std::string>>(*other.m_slots)
                            : nullptr) {}

ClusterSlots& ClusterSlots::operator=(const ClusterSlots& other) {
    // The copy is complete before the old slots are given up, so an allocation that throws leaves
    // this object as it was.
    if (this != &other) *this = ClusterSlots(other);
    return *this;
}

// Allocates on first use, so a row without clusters carries only a null pointer. Call it only when
// a slot is to be written.
std::vector<std::string>& ClusterSlots::slots() {
    if (!m_slots) m_slots = std::make_unique<std::vector<std::string>>();
    return *m_slots;
}

Line::Line(std::size_t cols, const Attrs& blank)
    : m_cells(cols, StoredCell(BLANK, blank)), m_fill(blank), m_fill_default(blank == Attrs{}) {}

void Line::append_text(std::size_t col, std::string& out) const {
    const StoredCell& c = m_cells[col];
    // For a cluster value() is a slot index, not a code point, so this test has to come first. A
    // value of 0 has no text: a continuation cell, or one set from empty text.
    if (c.is_cluster()) {
        out += m_clusters[c.value()];
    } else if (c.value() != 0) {
        utf8::append(out, c.value());
    }
}

// Writes at `out` without a bound and returns the bytes written. The caller provides the room: up
// to four bytes for a code point, or the whole cluster.
std::size_t Line::copy_text(std::size_t col, char* out) const {
    const StoredCell& c = m_cells[col];
    if (c.is_cluster()) {
        const std::string& cluster = m_clusters[c.value()];
        std::copy(cluster.begin(), cluster.end(), out);
        return cluster.size();
    }
    return c.value() == 0 ? 0 : utf8::encode(c.value(), out);
}

// Counts the clusters of the whole row, so it is an upper limit for any part of it; free slots are
// empty and add nothing.
std::size_t Line::cluster_bytes() const {
    std::size_t total = 0;
    for (const std::string& cluster : m_clusters.all()) total += cluster.size();
    return total;
}

std::string Line::text(std::size_t col) const {
    std::string out;
    append_text(col, out);
    return out;
}

Cell Line::cell(std::size_t col) const {
    return Cell{text(col), m_cells[col].attrs(), m_cells[col].width()};
}

void Line::free_slot(std::uint32_t slot) {
    std::vector<std::string>& slots = m_clusters.slots();
    // An empty string marks a free slot. Slots in the middle stay where they are because cells
    // refer to them by index: freeing slot 2 of "a", "", "b" drops slots 2 and 1 and leaves "a" at
    // 0.
    slots[slot].clear();
    // Trailing free slots are given back so a row that once held clusters shrinks again.
    while (!slots.empty() && slots.back().empty()) slots.pop_back();
    if (slots.empty()) m_clusters.clear();
}

// Takes the first free slot before growing the list. The text must not be empty, or the slot would
// count as free while a cell still refers to it.
std::uint32_t Line::store_cluster(std::string_view text) {
    std::vector<std::string>& slots = m_clusters.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].empty()) {
            slots[i] = text;
            return static_cast<std::uint32_t>(i);
        }
    }
    slots.emplace_back(text);
    return static_cast<std::uint32_t>(slots.size() - 1);
}

// Writes this one cell only: for a width of 2 the caller also has to place the continuation cell,
// or normalize_wide will blank the character.
void Line::set(std::size_t col, std::string_view text, const Attrs& attrs, std::uint8_t width) {
    edited();
    // Releasing first lets the new cluster reuse the slot of the old one.
    release(col);
    std::uint32_t content;
    if (text.empty()) {
        content = StoredCell::make(0, width, false);
    } else if (auto cp = utf8::single(text)) {
        content = StoredCell::make(*cp, width, false);
    } else if (utf8::is_valid(text)) {
        content = StoredCell::make(store_cluster(text), width, true);
    } else {
        content = StoredCell::make(store_cluster(utf8::lossy(text)), width, true);
    }
    m_cells[col] = StoredCell(content, attrs);
    written_with(attrs);
    if (width != 1) m_may_have_wide = true;
    wrote(col + 1);
}

void Line::set_code_point(std::size_t col, char32_t cp, const Attrs& attrs, std::uint8_t width) {
    const SimpleCluster cluster{cp, width};
    // With the row's size as the limit, a wide character that would start in the last column is
    // not placed at all.
    set_simple(col, std::span<const SimpleCluster>(&cluster, 1), attrs, m_cells.size());
}

// Places clusters until one would pass `limit`, and returns how many fitted and the column after
// them. From column 1 with limit 4, widths 2, 1, 1 fill columns 1 to 3 and return {2, 4}. The
// limit must not exceed the row's size, as the cells are written without another check.
SimplePlaced Line::set_simple(std::size_t col, std::span<const SimpleCluster> clusters,
                              const Attrs& attrs, std::size_t limit) {
    edited();
    // Each cell is a copy of this one with its content stored over it: two block copies and a
    // word, not a value built field by field.
    const StoredCell base(BLANK, attrs);
    written_with(attrs);
    if (!m_clusters.empty()) {
        std::size_t at = col;
        for (const SimpleCluster& c : clusters) {
            // The same stop as in the writing loop below, so that exactly the cells about to be
            // overwritten give up their slots.
            if (at + c.width > limit) break;
            release(at);
            if (c.width == 2) release(at + 1);
            at += c.width;
        }
    }
    // Nothing here reads the row: the cells are written through a local pointer, and whether
    // one was wide is noted once.
    StoredCell* const cells = m_cells.data();
    // A narrow cluster's continuation cell goes here: text that mixes widths at random gives no
    // pattern for a branch on the width to learn.
    StoredCell unused;
    std::uint8_t widths = 0;
    std::size_t count = 0;
    for (; count < clusters.size(); ++count) {
        const SimpleCluster& c = clusters[count];
        if (col + c.width > limit) break;
        cells[col] = base;
        cells[col].set_content(StoredCell::make(c.code_point, c.width, false));
        StoredCell* const continuation = c.width == 2 ? &cells[col + 1] : &unused;
        *continuation = base;
        continuation->set_content(StoredCell::make(0, 0, false));
        widths |= c.width;
        col += c.width;
    }
    // The widths were or-ed together, so bit 1 is set once any of them was 2: 1 | 2 is 3. The flag
    // is only ever raised here, as wide characters may remain elsewhere in the row.
    m_may_have_wide |= (widths & 2) != 0;
    wrote(col);
    return {count, col};
}

// Each byte becomes a code point of its own, so the run must be pure ASCII, and it must fit in the
// row, as there is no limit to stop at.
void Line::set_ascii(std::size_t col, std::string_view run, const Attrs& attrs) {
    edited();
    wrote(col + run.size());
    written_with(attrs);
    if (!m_clusters.empty()) {
        for (std::size_t i = 0; i < run.size(); ++i) release(col + i);
    }
    // As in set_simple: copies of one cell through a local pointer, each with its byte over it.
    const StoredCell base(BLANK, attrs);
    StoredCell* const cells = m_cells.data() + col;
    for (std::size_t i = 0; i < run.size(); ++i) {
        cells[i] = base;
        cells[i].set_content(StoredCell::make(static_cast<std::uint8_t>(run[i]), 1, false));
    }
}

void Line::set_blank(std::size_t col, const Attrs& blank) {
    edited();
    release(col);
    m_cells[col] = StoredCell(BLANK, blank);
    written_with(blank);
    wrote(col + 1);
}

// Expects start <= stop <= size. Wide characters cut at either edge are left for the caller to
// normalize.
void Line::blank_span(std::size_t start, std::size_t stop, const Attrs& blank) {
    const std::size_t size = m_cells.size();
    const std::size_t written = std::min(m_written, size);
    if (!m_clusters.empty()) {
        // Cells past the written part are fill blanks and own no slot.
        for (std::size_t i = start; i < std::min(stop, written); ++i) release(i);
    }
    const StoredCell cell(BLANK, blank);
    written_with(blank);
    // Cells after `stop` still rely on the old fill, so a span inside the row is written out and
    // m_fill stays.
    if (stop < size) {
        fill_cells(m_cells.begin() + static_cast<std::ptrdiff_t>(start),
                   m_cells.begin() + static_cast<std::ptrdiff_t>(stop), cell);
        wrote(stop);
        return;
    }
    // The row from `start` on becomes this blank, which makes it the fill: with the same fill as
    // before only the written part needs it, else the whole tail.
    const bool same_fill = blank == m_fill;
    const std::size_t end = same_fill ? std::max(start, written) : size;
    fill_cells(m_cells.begin() + static_cast<std::ptrdiff_t>(start),
               m_cells.begin() + static_cast<std::ptrdiff_t>(end), cell);
    // With a new fill, cells between the old written part and `start` still hold the old blank and
    // must count as written. With 4 written and start 6, m_written becomes 6, but stays 4 when the
    // fill is unchanged.
    m_written = same_fill ? std::min(m_written, start) : start;
    m_fill = blank;
    m_fill_default = blank == Attrs{};
}

void Line::fill_blank(const Attrs& blank) {
    edited();
    // No cluster survives, so all slots go at once instead of cell by cell.
    m_clusters.clear();
    // Past m_written every cell still holds the last fill's blank: with the same blank again
    // only the written part needs filling.
    auto end =
        blank == m_fill
            ? m_cells.begin() + static_cast<std::ptrdiff_t>(std::min(m_written, m_cells.size()))
            : m_cells.end();
    fill_cells(m_cells.begin(), end, StoredCell(BLANK, blank));
    m_fill = blank;
    m_fill_default = blank == Attrs{};
    m_written = 0;
    m_may_have_wide = false;
    m_uniform = true;
}

// Cells past written_width() are default blanks already, so only those before it are looked at; a
// row with nothing written passes at once.
bool Line::is_removable_blank() const {
    if (m_wrapped) return false;
    return std::all_of(
        m_cells.begin(),
        m_cells.begin() + static_cast<std::ptrdiff_t>(std::min(written_width(), size())),
        [](const StoredCell& c) { return c.is_default_blank(); });
}

void Line::push_back_from(const Line& source, std::size_t col) {
    edited();
    const StoredCell& c = source.m_cells[col];
    m_uniform = m_uniform && c.has_attrs(m_fill);
    if (c.width() != 1) m_may_have_wide = true;
    if (!c.is_cluster()) {
        m_cells.push_back(c);
        wrote(m_cells.size());
        return;
    }
    // The index in the copied cell refers to the source's slots, so the text is stored again here
    // and the cell rebuilt around its new index.
    std::uint32_t slot = store_cluster(source.m_clusters[c.value()]);
    m_cells.emplace_back(StoredCell::make(slot, c.width(), true), c.attrs());
    wrote(m_cells.size());
}

// Has to follow a cell of width 2 directly, or the next normalize_wide turns it into a blank.
void Line::push_back_continuation(const Attrs& attrs) {
    edited();
    m_cells.emplace_back(StoredCell::make(0, 0, false), attrs);
    written_with(attrs);
    m_may_have_wide = true;
    wrote(m_cells.size());
}

void Line::push_back_blanks(std::size_t count, const Attrs& blank) {
    edited();
    m_cells.insert(m_cells.end(), count, StoredCell(BLANK, blank));
    written_with(blank);
    wrote(m_cells.size());
}

void Line::erase_cells(std::size_t col, std::size_t n, const Attrs& blank, std::uint64_t stamp) {
    edited();
    auto [start, count] = range(col, n, m_cells.size());
    // Nothing to erase leaves the change stamp alone, so the row does not count as changed.
    if (count == 0) return;
    blank_span(start, start + count, blank);
    // Once its last cell is erased, the row no longer runs on into the next one.
    if (start + count == m_cells.size()) m_wrapped = false;
    // Erasing only column 4 of a wide character in columns 3 and 4 leaves a lone width 2 cell at
    // 3, which becomes a blank here.
    normalize_wide(blank);
    m_changed_at = stamp;
}

// Like erase_cells but with an exclusive end column, which may lie past the row; an empty or
// reversed range changes nothing.
void Line::erase_range(std::size_t start, std::size_t end, const Attrs& blank,
                       std::uint64_t stamp) {
    edited();
    std::size_t stop = std::min(end, m_cells.size());
    if (start >= stop) return;
    blank_span(start, stop, blank);
    if (end >= m_cells.size()) m_wrapped = false;
    normalize_wide(blank);
    m_changed_at = stamp;
}

void Line::delete_cells(std::size_t col, std::size_t n, const Attrs& blank, std::uint64_t stamp) {
    edited();
    auto [start, count] = range(col, n, m_cells.size());
    if (count == 0) return;
    // Only the deleted cells release their slots. The cells moved over them take their indices
    // along, and the stale copies left at the end are overwritten without a release, since their
    // slots now belong to the moved cells.
    for (std::size_t i = start; i < start + count; ++i) release(i);
    std::move(m_cells.begin() + static_cast<std::ptrdiff_t>(start + count), m_cells.end(),
              m_cells.begin() + static_cast<std::ptrdiff_t>(start));
    fill_cells(m_cells.end() - static_cast<std::ptrdiff_t>(count), m_cells.end(),
               StoredCell(BLANK, blank));
    written_with(blank);
    wrote(m_cells.size());
    normalize_wide(blank);
    m_changed_at = stamp;
}

void Line::insert_blanks(std::size_t col, std::size_t n, const Attrs& blank, std::uint64_t stamp) {
    edited();
    auto [start, count] = range(col, n, m_cells.size());
    if (count == 0) return;
    // The last `count` cells fall off the row and release their slots before they are overwritten.
    // With 6 cells, inserting 2 at column 1 drops cells 4 and 5 and moves 1 to 3 up to 3 to 5.
    for (std::size_t i = m_cells.size() - count; i < m_cells.size(); ++i) release(i);
    // Source and target overlap to the right, so the move has to start from the end.
    std::move_backward(m_cells.begin() + static_cast<std::ptrdiff_t>(start),
                       m_cells.end() - static_cast<std::ptrdiff_t>(count), m_cells.end());
    fill_cells(m_cells.begin() + static_cast<std::ptrdiff_t>(start),
               m_cells.begin() + static_cast<std::ptrdiff_t>(start + count),
               StoredCell(BLANK, blank));
    written_with(blank);
    wrote(m_cells.size());
    normalize_wide(blank);
    m_changed_at = stamp;
}

void Line::normalize_wide(const Attrs& blank) {
    edited();
    if (!m_may_have_wide) return;
    const std::size_t size = m_cells.size();
    // Past the written part every cell is a narrow blank.
    const std::size_t written = std::min(m_written, size);
    for (std::size_t i = 0; i < written; ++i) {
        const StoredCell& c = m_cells[i];
        if (c.width() == 2) {
            // A wide character needs its continuation in the next cell, so one in the last column
            // is blanked too.
            if (i + 1 >= size || !is_continuation(m_cells[i + 1])) set_blank(i, blank);
        } else if (c.width() == 0) {
            // The cell to the left has been repaired already, so a second continuation after one
            // wide character is blanked as well.
            if (i == 0 || m_cells[i - 1].width() != 2) set_blank(i, blank);
        }
    }
}

void Line::resize(std::size_t width, const Attrs& blank) {
    edited();
    if (width < m_cells.size()) {
        // Shrinking the vector alone would leave the slots of the dropped cells taken.
        for (std::size_t i = width; i < m_cells.size(); ++i) release(i);
        m_cells.resize(width);
    } else {
        m_cells.resize(width, StoredCell(BLANK, blank));
        written_with(blank);
    }
    wrote(m_cells.size());
    // A narrower row can cut a wide character in two: shrinking to 4 columns blanks one that began
    // in column 3.
    normalize_wide(blank);
}

}  // namespace tarvic::term
