// The state's construction, C0 controls, ESC sequences, erasing, cursor saving and resets.
#include "term/state/state.h"

#include <algorithm>

#include "base/log.h"
#include "term/osc/osc.h"

namespace tarvic::term {
namespace {

// Carries out the control bytes and escape sequences that act on the cursor, screen, tab stops and
// modes. `execute`, `esc_dispatch` and `osc_dispatch` flush the waiting text cluster first, so
// text received earlier is placed before the state changes. They then call the small movers, which
// drop the pending wrap when they finish, or the save, restore and reset methods. Cells emptied by
// scrolling or erasing take `blank()`, built from the current pen. Saved cursors depend on which
// screen is shown, so saving and switching screens must keep their order.
std::vector<bool> default_tab_stops(std::size_t cols) {
    std::vector<bool> stops(cols, false);
    for (std::size_t i = 8; i < cols; i += 8) stops[i] = true;
    return stops;
}

constexpr std::string_view LOG_TARGET = "tarvic_term::state";

void trace_unhandled_esc(const Intermediates& intermediates, std::uint8_t final) {
    log::trace(LOG_TARGET, "unhandled esc_dispatch intermediates={} final_byte={}",
               std::string_view(reinterpret_cast<const char*>(intermediates.bytes.data()),
                                intermediates.count),
               static_cast<char>(final));
}

}  // namespace

// The stops use the width the screen settled on, not the argument, which needs `m_screen` to be
// declared before `m_tab_stops`.
State::State(std::uint16_t cols, std::uint16_t rows, const Clock& clock)
    : m_clock(&clock), m_screen(cols, rows), m_tab_stops(default_tab_stops(m_screen.cols())) {}

void State::set_branding(std::string_view name, std::string_view version) {
    m_term_name = name;
    m_term_version = version;
}

void State::resize(std::uint16_t cols, std::uint16_t rows) {
    // The reflow moves the primary screen's cursor along with its text. While the alternate
    // screen is shown, that is the cursor saved on entering it, which leaving it restores; the
    // alternate screen's own cursor is only clamped.
    Cursor& primary = m_screen.alt_active() ? m_saved[0].cursor : m_cursor;
    m_screen.resize(cols, rows, primary.row, primary.col, blank());
    std::size_t old_cols = m_tab_stops.size();
    m_tab_stops.resize(m_screen.cols(), false);
    // Only columns gained get default stops; older ones keep what the program set or cleared.
    // Growing from 10 to 20 columns adds one at 16.
    for (std::size_t i = old_cols; i < m_tab_stops.size(); ++i) m_tab_stops[i] = i % 8 == 0;
    m_cursor.col = std::min<std::uint16_t>(m_cursor.col, m_screen.cols() - 1);
    m_cursor.row = std::min<std::uint16_t>(m_cursor.row, m_screen.rows() - 1);
}

void State::osc_dispatch(std::string_view payload) {
    flush_cluster();
    osc::dispatch(*this, payload);
}

void State::execute(std::uint8_t byte) {
    flush_cluster();
    switch (byte) {
        case 0x07:
            osc_events.push(osc_event::Bell{});
            break;
        case 0x08:  // BS
            if (m_cursor.col > 0) --m_cursor.col;
            clear_pending();
            break;
        case 0x09:
            tab(1);
            break;  // HT
        case 0x0A:  // LF
        case 0x0B:  // VT
        case 0x0C:  // FF
            line_feed();
            break;
        case 0x0D:  // CR
            m_cursor.col = 0;
            clear_pending();
            break;
        case 0x0E:  // SO and SI: there are no character sets to shift
        case 0x0F:
            break;
        default:
            log::trace(LOG_TARGET, "unhandled C0/C1 execute byte={}", byte);
    }
}

void State::index() {
    // At the region's bottom or anywhere below it, the region scrolls and the cursor keeps its
    // row. With a region of rows 2 to 5 and the cursor on row 8, a line feed still scrolls rows 2
    // to 5.
    if (m_cursor.row >= m_screen.scroll_bottom()) {
        m_screen.scroll_up_n(1, blank());
    } else {
        ++m_cursor.row;
    }
    clear_pending();
}

void State::line_feed() {
    index();
    if (modes.newline_mode) m_cursor.col = 0;
}

void State::reverse_index() {
    if (m_cursor.row > m_screen.scroll_top()) {
        --m_cursor.row;
    } else {
        m_screen.scroll_down_n(1, blank());
    }
    clear_pending();
}

// Each step goes to the next stop on the right: with default stops at 80 columns, column 1 leads
// to 8, and column 74, past the last stop at 72, leads to 79.
void State::tab(std::size_t times) {
    std::size_t col = m_cursor.col;
    for (std::size_t t = 0; t < times; ++t) {
        std::size_t next = col + 1;
        while (next < m_tab_stops.size() && !m_tab_stops[next]) ++next;
        if (next >= m_tab_stops.size()) {
            // No stop to the right: the last entry, where every further step ends too.
            if (!m_tab_stops.empty()) col = m_tab_stops.size() - 1;
            break;
        }
        col = next;
    }
    m_cursor.col = static_cast<std::uint16_t>(std::min<std::size_t>(col, m_screen.cols() - 1));
    clear_pending();
}

void State::back_tab(std::size_t times) {
    std::size_t col = m_cursor.col;
    for (std::size_t t = 0; t < times && col > 0; ++t) {
        // Moving before testing takes a cursor that stands on a stop to the one before it. Two
        // steps from column 19 give 16, then 8; column 0 ends the search without needing a stop.
        do {
            --col;
        } while (col > 0 && !(col < m_tab_stops.size() && m_tab_stops[col]));
    }
    m_cursor.col = static_cast<std::uint16_t>(col);
    clear_pending();
}

void State::esc_dispatch(const Intermediates& intermediates, std::uint8_t final) {
    flush_cluster();
    if (!intermediates.empty()) {
        std::uint8_t first = intermediates.first();
        if (first == '#' && final == '8') {
            decaln();
        } else if (first != '(' && first != ')' && first != '*' && first != '+') {
            trace_unhandled_esc(intermediates, final);
        }
        // A sequence with intermediates must not reach the switch, where its final byte means
        // something else: `ESC # 7` would save the cursor. The character set designations are
        // dropped without a trace.
        return;
    }
    switch (final) {
        case '7':
            save_cursor();
            break;  // DECSC
        case '8':
            restore_cursor();
            break;  // DECRC
        case '=':
            modes.keypad_app = true;
            break;  // DECKPAM
        case '>':
            modes.keypad_app = false;
            break;  // DECKPNM
        case 'D':
            index();
            break;  // IND
        case 'E':   // NEL
            index();
            // NEL goes to column 0 whatever `newline_mode` says, unlike `line_feed`.
            m_cursor.col = 0;
            break;
        case 'H':  // HTS
            if (m_cursor.col < m_tab_stops.size()) m_tab_stops[m_cursor.col] = true;
            break;
        case 'M':
            reverse_index();
            break;  // RI
        case 'c':
            full_reset();
            break;  // RIS
        default:
            trace_unhandled_esc(intermediates, final);
    }
}

// DECALN, the screen alignment test: every cell an E with the full pen.
void State::decaln() {
    Attrs attrs = m_pen;
    // The fill takes the pen's look but must not turn the whole screen into a link.
    attrs.hyperlink = 0;
    for (std::uint16_t r = 0; r < m_screen.rows(); ++r) {
        std::uint64_t stamp = m_screen.bump();
        Line& line = m_screen.line(r);
        for (std::size_t c = 0; c < line.size(); ++c) line.set(c, "E", attrs, 1);
        line.stamp(stamp);
    }
}

void State::erase_in_line(std::uint16_t mode) {
    if (m_cursor.row >= m_screen.rows()) return;
    std::size_t start, end;
    switch (mode) {
        case 0:
            start = m_cursor.col, end = m_screen.cols();
            break;
        case 1:
            // `end` is exclusive, so the + 1 includes the cursor's own cell: column 2 erases cells
            // 0 to 2.
            start = 0, end = std::size_t{m_cursor.col} + 1;
            break;
        case 2:
            start = 0, end = m_screen.cols();
            break;
        default:
            return;
    }
    m_screen.line(m_cursor.row).erase_range(start, end, blank(), m_screen.bump());
}

void State::erase_in_display(std::uint16_t mode) {
    const std::uint16_t rows = m_screen.rows();
    switch (mode) {
        case 0:
            erase_in_line(0);
            m_screen.erase_lines(static_cast<std::uint16_t>(m_cursor.row + 1), rows, blank());
            break;
        case 1:
            m_screen.erase_lines(0, m_cursor.row, blank());
            erase_in_line(1);
            break;
        case 2:
            m_screen.erase_lines(0, rows, blank());
            break;
        case 3:
            m_screen.erase_lines(0, rows, blank());
            m_screen.scrollback().clear();
            scrollback_cleared = true;
            break;
        default:
            break;
    }
}

void State::save_cursor() {
    saved_slot() = SavedCursor{m_pen, m_cursor, modes.origin_mode, modes.autowrap};
}

// A slot never saved to holds the defaults of `SavedCursor`, so restoring it goes home and also
// turns autowrap off. The position is clamped because the screen may have shrunk since the save.
void State::restore_cursor() {
    const SavedCursor& slot = saved_slot();
    m_pen = slot.pen;
    m_cursor = slot.cursor;
    modes.origin_mode = slot.origin_mode;
    modes.autowrap = slot.autowrap;
    m_cursor.col = std::min<std::uint16_t>(m_cursor.col, m_screen.cols() - 1);
    m_cursor.row = std::min<std::uint16_t>(m_cursor.row, m_screen.rows() - 1);
}

// `apply_dec_private` updates the flags and names the work left for the screen or cursor, which is
// done here.
void State::apply_dec_mode(std::uint16_t mode, bool set) {
    modes::Applied applied = modes::apply_dec_private(modes, mode, set, m_clock->now());
    switch (applied.effect) {
        case modes::SideEffect::None:
            break;
        case modes::SideEffect::SwitchScreen:
            set ? m_screen.enter_alt_screen() : m_screen.leave_alt_screen();
            break;
        case modes::SideEffect::Mode1048:
            set ? save_cursor() : restore_cursor();
            break;
        case modes::SideEffect::Mode1049:
            if (set) {
                // Saved before the switch, so that coming from the primary screen it lands in slot
                // 0. The erase then uses the pen as it was, since entering does not reset it.
                save_cursor();
                m_screen.enter_alt_screen();
                m_screen.erase_lines(0, m_screen.rows(), blank());
                m_cursor = Cursor{};
            } else {
                // The switch comes first so that `saved_slot` is the primary screen's again; the
                // other order would restore slot 1.
                m_screen.leave_alt_screen();
                restore_cursor();
            }
            break;
    }
    if (applied.status == modes::Status::Unrecognised) {
        log::trace(LOG_TARGET, "unknown DEC private mode mode={} set={}", mode, set);
    }
}

// Tab stops, link URIs and cell contents are left alone here; `full_reset` is the one that touches
// them.
void State::soft_reset() {
    m_cursor = Cursor{};
    m_pen = Attrs{};
    modes = Modes{};
    m_saved = {};
    m_screen.set_scroll_region(0, static_cast<std::uint16_t>(m_screen.rows() - 1));
    m_last_printed.reset();
    active_link = 0;
}

void State::full_reset() {
    m_cursor = Cursor{};
    m_pen = Attrs{};
    modes = Modes{};
    m_saved = {};
    m_last_printed.reset();
    m_tab_stops = default_tab_stops(m_screen.cols());
    m_screen.reset();
    // Drops a half-received UTF-8 sequence, so bytes after the reset cannot complete it.
    m_graphemes.clear();
    // Index 0 is the entry for no link, so the list keeps one empty string and `active_link` goes
    // back to it. Replies and events already queued are kept.
    hyperlink_uris.assign(1, std::string());
    active_link = 0;
    scrollback_cleared = true;
}

}  // namespace tarvic::term
