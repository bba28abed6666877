// The facade: feeding, resizing, and turning changed rows and new history lines into grid diffs,
// snapshots and scrollback ranges with their per-message hyperlink tables.
#include "term/terminal.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/log.h"

namespace tarvic::term {
namespace {

constexpr std::uint16_t MIN_COLS = 4;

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

CellAttrs cell_attrs(const Attrs& a) {
    return CellAttrs{a.fg, a.bg, a.flags, a.underline, a.underline_color, a.hyperlink};
}

// A row as runs of equal attributes; a wide character is sent once, with width 2.
RowDelta line_owned_to_row_delta(const Line& line, std::uint16_t row, HyperlinkTable& links) {
    RowDelta out{row, {}, line.wrapped()};
    const std::size_t size = line.size();
    for (std::size_t c = 0; c < size;) {
        const StoredCell& first = line.stored(c);
        if (first.width() == 0) {
            ++c;
            continue;
        }
        // Continuation cells neither start nor end a run: they are not sent.
        std::size_t end = c + 1;
        while (end < size && (line.stored(end).width() == 0 || line.stored(end).same_attrs(first)))
            ++end;
        CellDelta& run = out.cells.emplace_back();
        run.attrs = cell_attrs(first.attrs());
        run.text.reserve(end - c);
        run.widths.reserve(end - c);
        for (; c < end; ++c) {
            const StoredCell& cell = line.stored(c);
            if (cell.width() == 0) continue;
            if (!cell.is_cluster() && cell.value() < 0x80) {
                run.text.push_back(static_cast<char>(cell.value()));
            } else {
                line.append_text(c, run.text);
            }
            run.widths.push_back(cell.width());
        }
        run.attrs.hyperlink_id = links.intern(run.attrs.hyperlink_id);
    }
    return out;
}

// The same runs from a history row.
RowDelta packed_to_row_delta(const PackedLine& line, HyperlinkTable& links) {
    RowDelta out{0, {}, line.wrapped()};
    const Attrs* previous = nullptr;
    line.for_each_run([&](std::string_view text, std::basic_string_view<std::uint8_t> widths,
                          std::size_t cells, const Attrs& attrs) {
        if (!previous || !(attrs == *previous)) {
            out.cells.push_back(CellDelta{{}, {}, cell_attrs(attrs)});
            out.cells.back().attrs.hyperlink_id = links.intern(attrs.hyperlink);
            previous = &attrs;
        }
        CellDelta& run = out.cells.back();
        run.text.append(text);
        if (widths.empty()) {
            run.widths.resize(run.widths.size() + cells, 1);
        } else {
            for (std::uint8_t w : widths) {
                if (w != 0) run.widths.push_back(w);
            }
        }
    });
    return out;
}

RowDelta blank_row_delta(std::uint16_t cols) {
    RowDelta out;
    out.cells.push_back(CellDelta{std::string(cols, ' '), std::vector<std::uint8_t>(cols, 1), {}});
    return out;
}

WireCursorShape wire_shape(CursorShape shape) {
    switch (shape) {
        case CursorShape::Block:
            return WireCursorShape::Block;
        case CursorShape::BlinkingBlock:
            return WireCursorShape::BlinkingBlock;
        case CursorShape::Underline:
            return WireCursorShape::Underline;
        case CursorShape::BlinkingUnderline:
            return WireCursorShape::BlinkingUnderline;
        case CursorShape::Bar:
            return WireCursorShape::Bar;
        case CursorShape::BlinkingBar:
            break;
    }
    return WireCursorShape::BlinkingBar;
}

}  // namespace

Terminal::Terminal(std::uint16_t cols, std::uint16_t rows, const Clock& clock)
    : m_clock(&clock), m_state(cols, rows, clock) {
    log::info("tarvic_term::terminal", "tarvic-term VT emulator active cols={} rows={}", cols,
              rows);
}

Terminal Terminal::with_branding(std::uint16_t cols, std::uint16_t rows, std::string_view name,
                                 std::string_view version, const Clock& clock) {
    Terminal terminal(cols, rows, clock);
    terminal.m_state.set_branding(name, version);
    return terminal;
}

void Terminal::feed(std::string_view bytes) {
    m_parser.advance(bytes, m_state);
    m_state.flush_cluster();
}

void Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
    m_state.resize(std::max(cols, MIN_COLS), std::max<std::uint16_t>(rows, 1));
    m_seen_generation = m_state.screen().generation();
    m_seen_total = m_state.screen().scrollback().total_pushed();
}

ModeFlags Terminal::mode_flags() const {
    const Modes& m = m_state.modes;
    ModeFlags out;
    out.bracketed_paste = m.bracketed_paste;
    out.alt_screen = m_state.screen().alt_active();
    out.mouse_button = m.mouse_button;
    out.mouse_motion = m.mouse_motion;
    out.mouse_any = m.mouse_any;
    out.mouse_sgr = m.mouse_sgr;
    out.focus_reporting = m.focus_reporting;
    out.application_cursor_keys = m.app_cursor_keys;
    return out;
}

// Whether synchronized output still holds diffs back. A clock that went backwards since it was
// turned on releases them, so no diff is held longer than the limit.
bool Terminal::holding() const {
    const Modes& m = m_state.modes;
    if (!m.sync_output || !m.sync_started) return false;
    TimePoint now = m_clock->now();
    return now >= *m.sync_started && now - *m.sync_started < SYNC_OUTPUT_LIMIT;
}

// The parts every message has: size, history counters, cursor, modes and the next seqno.
GridDiff Terminal::frame(bool snapshot) {
    const Screen& screen = m_state.screen();
    GridDiff d;
    d.cols = screen.cols();
    d.rows = screen.rows();
    d.scrollback_total = screen.scrollback().size();
    d.viewport_first_stable_idx = screen.scrollback().total_pushed();
    const Cursor& cursor = m_state.cursor();
    d.cursor =
        CursorState{cursor.col, cursor.row, m_state.modes.cursor_visible, wire_shape(cursor.shape)};
    d.modes = mode_flags();
    d.seqno = ++m_seqno;
    d.is_snapshot = snapshot;
    return d;
}

void Terminal::mark_reported(GridDiff& diff) {
    m_seen_generation = m_state.screen().generation();
    m_seen_total = m_state.screen().scrollback().total_pushed();
    diff.scrollback_cleared = std::exchange(m_state.scrollback_cleared, false);
}

GridDiff Terminal::take_diff() {
    if (holding()) return frame(false);
    if (m_state.modes.sync_output && m_state.modes.sync_started) {
        m_state.modes.sync_output = false;
        m_state.modes.sync_started.reset();
    }
    GridDiff d = frame(false);
    const Screen& screen = m_state.screen();
    const Scrollback& history = screen.scrollback();
    HyperlinkTable links(m_state.hyperlink_uris);

    const std::uint64_t total = history.total_pushed();
    if (total > m_seen_total) {
        std::uint64_t count = std::min(total - m_seen_total, MAX_APPENDED_PER_DIFF);
        d.first_appended_stable_idx = total - count;
        d.scrollback_appended.reserve(count);
        for (std::uint64_t i = total - count; i < total; ++i) {
            const PackedLine* line = history.find(i);
            d.scrollback_appended.push_back(line ? packed_to_row_delta(*line, links)
                                                 : blank_row_delta(screen.cols()));
        }
    }
    const Grid& grid = screen.active();
    for (std::uint16_t r = 0; r < screen.rows(); ++r) {
        if (grid[r].changed_at() > m_seen_generation)
            d.row_deltas.push_back(line_owned_to_row_delta(grid[r], r, links));
    }
    mark_reported(d);
    d.hyperlinks = links.take();
    return d;
}

GridDiff Terminal::snapshot() {
    GridDiff d = frame(true);
    const Screen& screen = m_state.screen();
    HyperlinkTable links(m_state.hyperlink_uris);
    const Grid& grid = screen.active();
    d.row_deltas.reserve(screen.rows());
    for (std::uint16_t r = 0; r < screen.rows(); ++r)
        d.row_deltas.push_back(line_owned_to_row_delta(grid[r], r, links));
    mark_reported(d);
    d.hyperlinks = links.take();
    return d;
}

std::uint64_t Terminal::max_range_count() const {
    return SCROLLBACK_MAX_LINES + m_state.screen().rows();
}

ScrollbackRange Terminal::get_scrollback_range(std::uint64_t start, std::uint32_t count) const {
    const Screen& screen = m_state.screen();
    const Scrollback& history = screen.scrollback();
    HyperlinkTable links(m_state.hyperlink_uris);
    ScrollbackRange out;
    const std::uint64_t n = std::min<std::uint64_t>(count, max_range_count());
    out.rows.reserve(n);
    const std::uint64_t first = history.first_index();
    const std::uint64_t total = history.total_pushed();
    for (std::uint64_t k = 0; k < n; ++k) {
        if (start > std::numeric_limits<std::uint64_t>::max() - k) {
            out.rows.push_back(blank_row_delta(screen.cols()));
            continue;
        }
        const std::uint64_t i = start + k;
        if (i >= first && i - first < history.size()) {
            out.rows.push_back(packed_to_row_delta(*history.find(i), links));
        } else if (i >= total && i - total < screen.rows()) {
            const Line& line = screen.active()[static_cast<std::size_t>(i - total)];
            out.rows.push_back(line_owned_to_row_delta(line, 0, links));
        } else {
            out.rows.push_back(blank_row_delta(screen.cols()));
        }
    }
    out.hyperlinks = links.take();
    return out;
}

std::string scrollback_range_too_large(std::uint64_t count) {
    return "Scrollback range too large: " + std::to_string(count) + " lines";
}

}  // namespace tarvic::term
