// The facade: feeding, resizing, and turning changed rows and new history lines into grid diffs,
// snapshots and scrollback ranges with their per-message hyperlink tables.
#include "term/terminal.h"

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "term/diff_json.h"
#include "term/row_convert.h"

namespace tarvic::term {
namespace {

constexpr std::uint16_t MIN_COLS = 4;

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

// Ends synchronized output that has held diffs for its full time.
void Terminal::release_sync() {
    if (m_state.modes.sync_output && m_state.modes.sync_started) {
        m_state.modes.sync_output = false;
        m_state.modes.sync_started.reset();
    }
}

// The history lines and changed rows of a diff, in that order, through the sinks; with `sent`,
// rows written before are copied.
template <class Sink>
void Terminal::collect(GridDiff& d, rows::HyperlinkTable& links, Sink& history, Sink& changed,
                       rows::SentRows* sent) {
    Screen& screen = m_state.screen();
    const Scrollback& scrollback = screen.scrollback();
    const std::uint64_t total = scrollback.total_pushed();
    if (total > m_seen_total) {
        d.first_appended_stable_idx = first_appended();
        for (std::uint64_t i = d.first_appended_stable_idx; i < total; ++i) {
            if (const PackedLine* line = scrollback.find(i)) {
                rows::send_history(*line, scrollback.recent_tag(i), links, m_scratch, history,
                                   sent);
            } else {
                rows::blank_row(screen.cols(), m_scratch, history);
            }
        }
    }
    for (std::uint16_t r = 0; r < screen.rows(); ++r) {
        Line& line = screen.line(r);
        if (line.changed_at() > m_seen_generation)
            rows::send_row(line, r, links, m_scratch, changed, sent);
    }
    mark_reported(d);
    d.hyperlinks = links.take();
}

// What the kept rows may still be needed for: the rows on the screen, which may move or go into
// the history as they are.
void Terminal::keep_screen_rows() {
    Screen& screen = m_state.screen();
    std::vector<std::uint64_t> tags;
    tags.reserve(screen.rows());
    for (std::uint16_t r = 0; r < screen.rows(); ++r) tags.push_back(screen.line(r).tag());
    m_sent_rows.keep(tags);
}

GridDiff Terminal::take_diff() {
    if (holding()) return frame(false);
    release_sync();
    GridDiff d = frame(false);
    rows::HyperlinkTable links(m_state.hyperlink_uris);
    rows::DeltaSink history(d.scrollback_appended);
    rows::DeltaSink changed(d.row_deltas);
    collect(d, links, history, changed, nullptr);
    return d;
}

// The stable index of the first history line a diff sends, when lines came since the last one.
std::uint64_t Terminal::first_appended() const {
    const std::uint64_t total = m_state.screen().scrollback().total_pushed();
    return total - std::min(total - m_seen_total, MAX_APPENDED_PER_DIFF);
}

void Terminal::take_diff_json(std::string& out) {
    if (holding()) {
        diff_json::write_diff(out, frame(false), "[]", "[]");
        return;
    }
    release_sync();
    GridDiff d = frame(false);
    rows::HyperlinkTable links(m_state.hyperlink_uris);
    m_history_json.clear();
    rows::JsonSink history(m_history_json, m_attrs_json);
    if (m_state.hyperlink_uris.size() <= 1) {
        // No link to name: the message's table is known before its rows, so the changed rows
        // are written into the message as they are converted instead of copied there after.
        // Rows are kept and copied while the screen scrolls into the history: its rows then
        // move up and leave as they are. A screen redrawn in place would pay for copies alone.
        const bool scrolling = m_state.screen().scrollback().total_pushed() > m_seen_total;
        if (scrolling) d.first_appended_stable_idx = first_appended();
        d.hyperlinks.assign(1, std::string());
        diff_json::write_diff_head(out, d);
        rows::JsonSink changed(out, m_attrs_json);
        collect(d, links, history, changed, scrolling ? &m_sent_rows : nullptr);
        history.finish();
        changed.finish();
        diff_json::write_diff_tail(out, d, m_history_json);
        if (scrolling) keep_screen_rows();
        return;
    }
    m_rows_json.clear();
    rows::JsonSink changed(m_rows_json, m_attrs_json);
    collect(d, links, history, changed, nullptr);
    history.finish();
    changed.finish();
    diff_json::write_diff(out, d, m_rows_json, m_history_json);
}

GridDiff Terminal::snapshot() {
    GridDiff d = frame(true);
    const Screen& screen = m_state.screen();
    rows::HyperlinkTable links(m_state.hyperlink_uris);
    rows::DeltaSink sink(d.row_deltas);
    const Grid& grid = screen.active();
    d.row_deltas.reserve(screen.rows());
    for (std::uint16_t r = 0; r < screen.rows(); ++r)
        rows::convert(grid[r], r, links, m_scratch, sink);
    mark_reported(d);
    d.hyperlinks = links.take();
    return d;
}

std::uint64_t Terminal::max_range_count() const {
    return SCROLLBACK_MAX_LINES + m_state.screen().rows();
}

// The rows of a range, while `more()` says to go on.
template <class Sink, class More>
void Terminal::range_rows(std::uint64_t start, std::uint32_t count, rows::HyperlinkTable& links,
                          rows::Scratch& scratch, Sink& sink, More more) const {
    const Screen& screen = m_state.screen();
    const Scrollback& history = screen.scrollback();
    const std::uint64_t n = std::min<std::uint64_t>(count, max_range_count());
    const std::uint64_t first = history.first_index();
    const std::uint64_t total = history.total_pushed();
    for (std::uint64_t k = 0; k < n && more(); ++k) {
        const bool past_end = start > std::numeric_limits<std::uint64_t>::max() - k;
        const std::uint64_t i = start + k;
        if (!past_end && i >= first && i - first < history.size()) {
            rows::convert(*history.find(i), links, scratch, sink);
        } else if (!past_end && i >= total && i - total < screen.rows()) {
            const Line& line = screen.active()[static_cast<std::size_t>(i - total)];
            rows::convert(line, 0, links, scratch, sink);
        } else {
            rows::blank_row(screen.cols(), scratch, sink);
        }
    }
}

ScrollbackRange Terminal::get_scrollback_range(std::uint64_t start, std::uint32_t count) const {
    rows::HyperlinkTable links(m_state.hyperlink_uris);
    rows::Scratch scratch;
    ScrollbackRange out;
    out.rows.reserve(std::min<std::uint64_t>(count, max_range_count()));
    rows::DeltaSink sink(out.rows);
    range_rows(start, count, links, scratch, sink, [] { return true; });
    out.hyperlinks = links.take();
    return out;
}

std::optional<std::string> Terminal::scrollback_range_json(std::uint64_t start, std::uint32_t count,
                                                           std::size_t limit) const {
    rows::HyperlinkTable links(m_state.hyperlink_uris);
    rows::Scratch scratch;
    diff_json::AttrsCache cache;
    // Room for the rows at once instead of growing by doubling, which copies what was written
    // each time: every cell takes about three bytes at least (its text and its width), every row
    // some more. A range that goes past the limit stops within a row of it.
    const std::uint64_t lines = std::min<std::uint64_t>(count, max_range_count());
    const std::uint64_t least = lines * (3 * std::uint64_t{m_state.screen().cols()} + 64);
    std::string rows_json;
    rows_json.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(least, limit + 65536)));
    rows::JsonSink sink(rows_json, cache);
    range_rows(start, count, links, scratch, sink, [&] { return rows_json.size() <= limit; });
    sink.finish();
    if (rows_json.size() > limit) return std::nullopt;
    const std::vector<std::string> hyperlinks = links.take();
    std::string out;
    out.reserve(rows_json.size() + 64);
    diff_json::write_range(out, hyperlinks, rows_json);
    if (out.size() > limit) return std::nullopt;
    return out;
}

}  // namespace tarvic::term
