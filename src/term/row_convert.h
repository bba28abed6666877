// Rows of the screen and the history as runs of equal attributes, handed to a sink that either
// builds `RowDelta` records or writes their JSON at once; and the per-message hyperlink table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_text.h"
#include "base/utf8.h"
#include "term/diff.h"
#include "term/diff_json.h"
#include "term/screen/line.h"
#include "term/screen/packed_line.h"

namespace tarvic::term::rows {

// The hyperlink targets of one message: entry 0 is "", cells carry indices into it.
class HyperlinkTable {
  public:
    explicit HyperlinkTable(const std::vector<std::string>& uris) : m_uris(uris) {
        m_list.emplace_back();
    }

    // The message's id for the state's link id `h`: 0 for no link, an unknown id or an empty
    // target; targets are numbered in the order they first appear.
    std::uint16_t intern(std::uint16_t h) {
        if (h == 0 || h >= m_uris.size() || m_uris[h].empty()) return 0;
        if (h < m_by_state_id.size() && m_by_state_id[h] != 0) return m_by_state_id[h];
        auto [it, added] =
            m_index.try_emplace(m_uris[h], static_cast<std::uint16_t>(m_list.size()));
        if (added) m_list.push_back(m_uris[h]);
        if (h >= m_by_state_id.size()) m_by_state_id.resize(std::size_t{h} + 1, 0);
        m_by_state_id[h] = it->second;
        return it->second;
    }

    std::vector<std::string> take() { return std::move(m_list); }

  private:
    const std::vector<std::string>& m_uris;
    std::vector<std::string> m_list;
    std::unordered_map<std::string, std::uint16_t> m_index;
    // Known answers by the state's id, so a row of linked cells costs no hashing.
    std::vector<std::uint16_t> m_by_state_id;
};

// Buffers one run at a time, reused from row to row.
struct Scratch {
    std::string text;
    // Whether `text` may hold a byte that JSON escapes: false only when every byte of it was
    // looked at on the way in, so that the JSON writer copies it without scanning it again.
    bool escapes = false;
    // The widths of the first cells sent, written as they go into JSON: ",2,1", a comma before
    // each. The cells past them are narrow (all of them while the list is empty). A run that
    // ends in blanks lists none of them.
    std::string widths;
    std::size_t cells = 0;
    // Spaces that follow the text, the default blanks a row ends in: counted, not written, so
    // that a sink copies them from a constant instead of scanning them.
    std::size_t blanks = 0;

    void clear() {
        text.clear();
        escapes = false;
        widths.clear();
        cells = 0;
        blanks = 0;
    }
    void add_narrow(std::size_t count) { cells += count; }
    // Narrow blanks after every other cell of the run.
    void add_blanks(std::size_t count) {
        blanks += count;
        cells += count;
    }
    // The text with its blanks.
    std::string full_text() const {
        std::string out = text;
        out.append(blanks, ' ');
        return out;
    }
    // Room for the widths of up to `count` cells after those added so far, every width before
    // them listed; close_widths() then keeps the `used` of them written.
    char* open_widths(std::size_t count) {
        std::size_t listed = widths.size();
        widths.resize(2 * (cells + count));
        for (; listed < 2 * cells; listed += 2) write_width(widths.data() + listed, 1);
        return widths.data() + 2 * cells;
    }
    void close_widths(std::size_t used) {
        cells += used;
        widths.resize(2 * cells);
    }
    // ",w" at `out`: a width is a single digit.
    static void write_width(char* out, std::uint8_t width) {
        out[0] = ',';
        out[1] = static_cast<char>('0' + width);
    }
    // Every width, the narrow cells past the list included.
    std::vector<std::uint8_t> all_widths() const {
        std::vector<std::uint8_t> out(cells, 1);
        for (std::size_t i = 0; i < widths.size() / 2; ++i) {
            out[i] = static_cast<std::uint8_t>(widths[2 * i + 1] - '0');
        }
        return out;
    }
    // The cells of `source` (one width each) but the continuation cells (width 0).
    void add_widths(std::basic_string_view<std::uint8_t> source) {
        char* const listed = open_widths(source.size());
        char* out = listed;
        for (std::uint8_t w : source) {
            write_width(out, w);
            out += w != 0 ? 2 : 0;
        }
        close_widths(static_cast<std::size_t>(out - listed) / 2);
    }
};

inline CellAttrs cell_attrs(const Attrs& a, HyperlinkTable& links) {
    return CellAttrs{
        a.fg, a.bg, a.flags, a.underline, a.underline_color, links.intern(a.hyperlink)};
}

// Builds `RowDelta` records.
class DeltaSink {
  public:
    explicit DeltaSink(std::vector<RowDelta>& rows) : m_rows(rows) {}
    void begin_row(std::uint16_t row, bool wrapped) {
        m_rows.push_back(RowDelta{row, {}, wrapped});
    }
    void run(const CellAttrs& attrs, const Scratch& s) {
        m_rows.back().cells.push_back(CellDelta{s.full_text(), s.all_widths(), attrs});
    }
    void end_row() {}

  private:
    std::vector<RowDelta>& m_rows;
};

// Writes a JSON array of `RowDelta` objects of the screen and its history, whose text is always
// well-formed; finish() closes it.
class JsonSink {
  public:
    JsonSink(std::string& out, diff_json::AttrsCache& cache) : m_out(out), m_cache(cache) {
        m_out += '[';
    }
    void begin_row(std::uint16_t row, bool wrapped) {
        open_row(row, wrapped);
        m_out += '[';
    }
    void run(const CellAttrs& attrs, const Scratch& s) {
        if (!m_first_run) m_out += ',';
        m_first_run = false;
        diff_json::write_cell(
            m_out, attrs, {s.text, s.blanks},
            s.escapes ? diff_json::TextForm::WellFormed : diff_json::TextForm::Plain,
            diff_json::ListedWidths{s.widths, s.cells}, m_cache);
    }
    void end_row() {
        m_out += ']';
        m_cells_end = m_out.size();
        close_row();
    }
    // The `cells` array of the row written last.
    std::string_view row_cells() const {
        return std::string_view(m_out).substr(m_cells_at, m_cells_end - m_cells_at);
    }
    // A row whose `cells` array was written before.
    void copied_row(std::uint16_t row, bool wrapped, std::string_view cells) {
        open_row(row, wrapped);
        m_out += cells;
        close_row();
    }
    void finish() { m_out += ']'; }

  private:
    void open_row(std::uint16_t row, bool wrapped) {
        if (!m_first_row) m_out += ',';
        m_first_row = false;
        m_first_run = true;
        m_row = row;
        m_wrapped = wrapped;
        m_out += "{\"cells\":";
        m_cells_at = m_out.size();
    }
    void close_row() {
        m_out += ",\"row\":";
        json::append_uint(m_out, m_row);
        m_out += m_wrapped ? ",\"wrapped\":true}" : ",\"wrapped\":false}";
    }

    std::string& m_out;
    diff_json::AttrsCache& m_cache;
    std::size_t m_cells_at = 0;
    std::size_t m_cells_end = 0;
    bool m_first_row = true;
    bool m_first_run = true;
    std::uint16_t m_row = 0;
    bool m_wrapped = false;
};

// The end of the run of cells with the attributes of `first` from `col` on, below `end`; a
// continuation cell goes with its wide character.
inline std::size_t run_end(const Line& line, std::size_t col, std::size_t end,
                           const StoredCell& first) {
    for (; col < end; ++col) {
        const StoredCell& cell = line.stored(col);
        if (cell.width() != 0 && !cell.same_attrs(first)) break;
    }
    return col;
}

// The cells [from, to) of a run but the continuation cells: their text written in place, their
// widths listed once one of them is not 1. Narrow ASCII, most cells of most rows, goes first a
// byte a cell; other text takes up to four bytes a code point, and lists every width from the
// row's first cell on. Each ASCII byte is checked for JSON escapes as it goes; the other bytes
// of a code point never need one, those of a cluster are left to the writer to scan.
inline void append_cells(const Line& line, std::size_t from, std::size_t to, Scratch& s) {
    constexpr std::uint32_t NARROW_ASCII = StoredCell::make(0, 1, false);
    const StoredCell* const cells = line.cells();
    const std::size_t at = s.text.size();
    s.text.resize(at + (to - from));
    char* out = s.text.data() + at;
    bool escapes = s.escapes;
    std::size_t c = from;
    for (; c < to; ++c) {
        const std::uint32_t content = cells[c].content();
        if ((content & ~std::uint32_t{0x7F}) != NARROW_ASCII) break;
        escapes |= json::escaped(static_cast<std::uint8_t>(content));
        *out++ = static_cast<char>(content);
    }
    s.add_narrow(c - from);
    s.escapes = escapes;
    if (c == to) return;

    const std::size_t used = at + (c - from);
    s.text.resize(used + 4 * (to - c) + line.cluster_bytes());
    char* const base = s.text.data();
    out = base + used;
    char* const listed = s.open_widths(to - c);
    char* width_out = listed;
    for (; c < to; ++c) {
        const StoredCell& cell = cells[c];
        const std::uint8_t width = cell.width();
        if (width == 0) continue;
        if (cell.is_cluster()) {
            escapes = true;
            out += line.copy_text(c, out);
        } else if (cell.value() < 0x80) {
            escapes |= json::escaped(static_cast<std::uint8_t>(cell.value()));
            *out++ = static_cast<char>(cell.value());
        } else {
            out += utf8::encode(cell.value(), out);
        }
        Scratch::write_width(width_out, width);
        width_out += 2;
    }
    s.escapes = escapes;
    s.close_widths(static_cast<std::size_t>(width_out - listed) / 2);
    s.text.resize(static_cast<std::size_t>(out - base));
}

// A screen row; a wide character is sent once, with width 2, and continuation cells neither
// start nor end a run.
template <class Sink>
void convert(const Line& line, std::uint16_t row, HyperlinkTable& links, Scratch& s, Sink& sink) {
    sink.begin_row(row, line.wrapped());
    const std::size_t size = line.size();
    // From here on every cell is a default blank: a run of default cells takes them in one go.
    const std::size_t written = std::min(line.written_width(), size);
    for (std::size_t c = 0; c < size;) {
        const StoredCell& first = line.stored(c);
        if (first.width() == 0) {
            ++c;
            continue;
        }
        s.clear();
        const std::size_t end = run_end(line, c, written, first);
        append_cells(line, c, end, s);
        c = end;
        if (c >= written && c < size && first.has_attrs(Attrs{})) {
            s.add_blanks(size - c);
            c = size;
        }
        sink.run(cell_attrs(first.attrs(), links), s);
    }
    sink.end_row();
}

// A history row: the same runs (the default blanks at its end join a run of default cells).
template <class Sink>
void convert(const PackedLine& line, HyperlinkTable& links, Scratch& s, Sink& sink) {
    sink.begin_row(0, line.wrapped());
    const Attrs* pending = nullptr;
    line.for_each_run([&](std::string_view text, std::basic_string_view<std::uint8_t> widths,
                          std::size_t cells, const Attrs& attrs) {
        if (pending && !(attrs == *pending)) sink.run(cell_attrs(*pending, links), s);
        if (!pending || !(attrs == *pending)) {
            s.clear();
            pending = &attrs;
        }
        if (text.empty() && widths.empty()) {
            s.add_blanks(cells);
            return;
        }
        s.text.append(text);
        s.escapes = true;
        if (widths.empty()) {
            s.add_narrow(cells);
        } else {
            s.add_widths(widths);
        }
    });
    if (pending) sink.run(cell_attrs(*pending, links), s);
    sink.end_row();
}

// A stable index that holds no line: `cols` default blanks.
template <class Sink>
void blank_row(std::uint16_t cols, Scratch& s, Sink& sink) {
    sink.begin_row(0, false);
    s.clear();
    s.add_blanks(cols);
    sink.run(CellAttrs{}, s);
    sink.end_row();
}

}  // namespace tarvic::term::rows
