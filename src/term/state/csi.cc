// CSI sequences: cursor movement, editing, scroll region, modes and the reports sent back.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/log.h"
#include "term/state/sgr.h"
#include "term/state/state.h"

namespace tarvic::term {
namespace {

// A count: absent or 0 means 1.
std::uint32_t count_of(std::optional<std::uint16_t> p) { return p && *p != 0 ? *p : 1; }

// A 1-based position parameter as a 0-based index; 0 when absent.
std::uint32_t position_of(std::optional<std::uint16_t> p) {
    // Taking the maximum with 1 before subtracting keeps an explicit 0 from wrapping round, so 0
    // and 1 both give index 0, and 5 gives 4.
    return p ? std::max<std::uint32_t>(*p, 1) - 1 : 0;
}

// The minimum is taken in 32 bits before narrowing, so a sum such as 70 + 65535 is cut to the
// limit rather than wrapped to a small number. `max` itself has to fit in 16 bits.
std::uint16_t clamp16(std::uint32_t v, std::uint32_t max) {
    return static_cast<std::uint16_t>(std::min(v, max));
}

void trace_unhandled(const CsiParams& params, const Intermediates& intermediates,
                     std::uint8_t final) {
    // Checked first so that the parameter text is not built when nobody will read it.
    if (!log::enabled(log::Level::Trace)) return;
    std::string values;
    for (const CsiParam& p : params.entries()) {
        // `p.sep` is the separator in front of `p`, so it is written before the value and left out
        // while the text is still empty.
        if (!values.empty()) values += p.sep == ParamSeparator::Colon ? ":" : ";";
        if (p.value) values += std::to_string(*p.value);
    }
    log::trace("tarvic_term::state", "unhandled csi_dispatch private={} final_byte={} params={}",
               !intermediates.empty(), static_cast<char>(final), values);
}

// Reads one decimal part of the version ("+" allowed, white space trimmed); 0 when it is not
// such a number.
std::uint32_t version_part(std::string_view part) {
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!part.empty() && is_space(part.front())) part.remove_prefix(1);
    while (!part.empty() && is_space(part.back())) part.remove_suffix(1);
    // One leading plus sign is dropped; a second one fails the digit test below and the part
    // becomes 0.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        // One foreign character spoils the whole part: "3-beta" gives 0, not 3.
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so `value` is at most 32 bits wide when multiplied by 10 and
        // the 64-bit arithmetic cannot overflow. "4294967295" passes, "4294967296" gives 0.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Packs the first three dotted parts into one number for the secondary DA reply, two decimal
// digits each for the second and third: "1.2.3" gives 10203 and "0.21.5" gives 2105. Parts that
// are absent stay 0, so "2" gives 20000.
std::uint32_t State::version_number() const {
    std::array<std::uint32_t, 3> parts{};
    std::string_view rest = m_term_version;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        // With no dot left, `dot` is npos and substr takes the whole rest, which is why the loop
        // stops only after this part is stored.
        parts[i] = version_part(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts[0] * 10000u + parts[1] * 100u + parts[2];
}

// The top of the scroll region stops the cursor only if it starts at or below that row. With the
// top at row 5, moving up 10 from row 7 ends on 5, but from row 3 it ends on 0.
void State::cursor_up(std::uint32_t n) {
    // Signed 64-bit arithmetic lets the difference go below zero before it is cut to 0; unsigned
    // it would wrap to a huge row.
    std::int64_t r = std::max<std::int64_t>(std::int64_t{m_cursor.row} - n, 0);
    if (m_cursor.row >= m_screen.scroll_top()) r = std::max<std::int64_t>(r, m_screen.scroll_top());
    m_cursor.row = static_cast<std::uint16_t>(r);
    clear_pending();
}

// Mirror of cursor_up: the region's bottom is the limit only for a cursor at or above it. On 24
// rows with the bottom at 19, moving down 50 from row 10 ends on 19, and from row 21 on 23.
void State::cursor_down(std::uint32_t n) {
    std::uint32_t r = std::uint32_t{m_cursor.row} + n;
    std::uint32_t limit =
        m_cursor.row <= m_screen.scroll_bottom() ? m_screen.scroll_bottom() : m_screen.rows() - 1u;
    m_cursor.row = clamp16(r, limit);
    clear_pending();
}

// In origin mode the row counts from the top of the scroll region and cannot leave it at the
// bottom. With a region of rows 4 to 9, parameter 3 gives row 6 and parameter 20 gives row 9;
// without origin mode they give rows 2 and 19 on a 24-row screen.
void State::vertical_position(std::optional<std::uint16_t> row) {
    std::uint32_t p = position_of(row);
    m_cursor.row = modes.origin_mode ? clamp16(m_screen.scroll_top() + p, m_screen.scroll_bottom())
                                     : clamp16(p, m_screen.rows() - 1u);
    clear_pending();
}

// Only the row depends on origin mode; the column counts from the left edge of the screen either
// way.
void State::cursor_position(std::optional<std::uint16_t> row, std::optional<std::uint16_t> col) {
    vertical_position(row);
    m_cursor.col = clamp16(position_of(col), m_screen.cols() - 1u);
}

// Parameters are 1-based and inclusive, the stored region 0-based and inclusive: "5;10" becomes
// rows 4 to 9. With both absent it covers the whole screen.
void State::set_scroll_region(const CsiParams& params) {
    const std::uint32_t rows = m_screen.rows();
    std::uint32_t t = std::min(position_of(params.get(0)), rows - 1);
    std::uint32_t b = std::max<std::uint32_t>(params.get(1).value_or(rows), 1) - 1;
    // A bottom above the top, as in "10;5", selects the full screen instead of being ignored.
    if (b < t) {
        m_screen.set_scroll_region(0, static_cast<std::uint16_t>(rows - 1));
    } else {
        m_screen.set_scroll_region(static_cast<std::uint16_t>(t), clamp16(b, rows - 1));
    }
    // The cursor goes home after the new region is stored, since in origin mode home is the top
    // row of that new region.
    m_cursor.col = 0;
    m_cursor.row = modes.origin_mode ? m_screen.scroll_top() : 0;
    clear_pending();
}

void State::set_cursor_shape(std::optional<std::uint16_t> p0) {
    // Indexed directly by the parameter, so the order of the entries matters. 0 and 1 both mean
    // the blinking block.
    static constexpr CursorShape SHAPES[] = {
        CursorShape::BlinkingBlock, CursorShape::BlinkingBlock,
        CursorShape::Block,         CursorShape::BlinkingUnderline,
        CursorShape::Underline,     CursorShape::BlinkingBar,
        CursorShape::Bar,
    };
    std::uint16_t v = p0.value_or(0);
    // Numbers past the end of the table, 7 and up, leave the shape as it was.
    if (v < std::size(SHAPES)) m_cursor.shape = SHAPES[v];
}

// Prints the last cluster again through print_cluster, so wrapping, insert mode and the current
// pen apply to each repetition. Does nothing before anything has been printed.
void State::repeat(std::optional<std::uint16_t> p0) {
    if (!m_last_printed) return;
    // print_cluster rewrites m_last_printed by way of remember_printed, so the views passed to it
    // must point into separate storage.
    Cluster copy = *m_last_printed;
    for (std::uint32_t i = 0; i < count_of(p0); ++i) print_cluster({copy.text, copy.width});
}

// 0 or no parameter clears the stop in the cursor's column, 3 clears all of them, and other values
// do nothing.
void State::clear_tab_stop(std::optional<std::uint16_t> p0) {
    std::uint16_t v = p0.value_or(0);
    if (v == 0) {
        // The column is checked against the table's own size, since the write would otherwise go
        // out of bounds.
        if (m_cursor.col < m_tab_stops.size()) m_tab_stops[m_cursor.col] = false;
    } else if (v == 3) {
        std::fill(m_tab_stops.begin(), m_tab_stops.end(), false);
    }
}

void State::set_ansi_modes(const CsiParams& params, bool set) {
    for (const CsiGroup& group : params.groups()) {
        // An absent value compares unequal to both numbers, so empty groups change nothing.
        if (group[0].value == 4) modes.insert_mode = set;
        if (group[0].value == 20) modes.newline_mode = set;
    }
}

// Modes are applied one by one in the order given, so "?1049;25h" handles 1049 before 25. Groups
// without a value are skipped.
void State::set_dec_modes(const CsiParams& params, bool set) {
    for (const CsiGroup& group : params.groups()) {
        if (group[0].value) apply_dec_mode(*group[0].value, set);
    }
}

// Replies are appended to m_replies, behind those already waiting there. The position report is
// 1-based: a cursor at row 0, column 0 is reported as "1;1".
void State::device_status(std::optional<std::uint16_t> p0) {
    if (p0 == 5) {
        m_replies += "\x1b[0n";
    } else if (p0 == 6) {
        m_replies += fmt::format("\x1b[{};{}R", m_cursor.row + 1, m_cursor.col + 1);
    }
}

void State::request_mode(const CsiParams& params, const Intermediates& intermediates) {
    std::uint16_t mode = params.get(0).value_or(0);
    // With '?' the mode is a DEC private one and its real state is looked up. Otherwise '$' must
    // be the only intermediate, and the answer carries the fixed state 0.
    if (intermediates.contains('?')) {
        m_replies += fmt::format("\x1b[?{};{}$y", mode,
                                 modes::query_dec_private(modes, m_screen.alt_active(), mode));
    } else if (intermediates.count == 1) {
        m_replies += fmt::format("\x1b[{};0$y", mode);
    }
}

void State::csi_private(const CsiParams& params, const Intermediates& intermediates,
                        std::uint8_t final) {
    std::uint8_t first = intermediates.first();
    // Tested with contains() and not by the first character, because the private query starts with
    // '?' and has the '$' after it.
    if (intermediates.contains('$') && final == 'p') {
        request_mode(params, intermediates);  // DECRQM
    } else if (first == '?' && (final == 'h' || final == 'l')) {
        set_dec_modes(params, final == 'h');  // DECSET, DECRST
    } else if (first == '!' && final == 'p') {
        soft_reset();  // DECSTR
    } else if (first == '>' && final == 'c') {
        m_replies += fmt::format("\x1b[>41;{};0c", version_number());  // secondary DA
    } else if (first == '>' && final == 'q') {
        m_replies += fmt::format("\x1bP>|{}({})\x1b\\", m_term_name, m_term_version);  // XTVERSION
    } else if (first == ' ' && final == 'q') {
        set_cursor_shape(params.get(0));  // DECSCUSR
    } else {
        trace_unhandled(params, intermediates, final);
    }
}

// Sequences with an intermediate or private marker go to csi_private; the others are chosen by the
// final byte alone.
void State::csi_dispatch(const CsiParams& params, const Intermediates& intermediates,
                         std::uint8_t final) {
    // The last cluster of the text before is still held back for possible joining. It has to be
    // placed now, with the old pen and at the old position, before this sequence changes either;
    // REP also needs it remembered as printed.
    flush_cluster();
    if (!intermediates.empty()) {
        csi_private(params, intermediates, final);
        return;
    }
    const std::optional<std::uint16_t> p0 = params.get(0);
    const std::uint32_t n = count_of(p0);
    // Loses nothing: the count comes from a 16-bit parameter, or is 1.
    const std::uint16_t n16 = static_cast<std::uint16_t>(n);
    switch (final) {
        case '@':
            m_screen.insert_cells(m_cursor.row, m_cursor.col, n16, blank());
            break;  // ICH
        case 'A':
            cursor_up(n);
            break;  // CUU
        case 'B':   // CUD
        case 'e':
            cursor_down(n);
            break;  // VPR
        case 'C':   // CUF
        case 'a':   // HPR
            m_cursor.col = clamp16(m_cursor.col + n, m_screen.cols() - 1u);
            clear_pending();
            break;
        case 'D':  // CUB
            // Compared before subtracting, because the unsigned difference would wrap: column 3
            // moved left by 5 stops at 0.
            m_cursor.col = static_cast<std::uint16_t>(m_cursor.col > n ? m_cursor.col - n : 0);
            clear_pending();
            break;
        case 'E':  // CNL
            // The vertical move goes first and keeps its scroll region limit; the column is then
            // set whatever the row became.
            cursor_down(n);
            m_cursor.col = 0;
            break;
        case 'F':  // CPL
            cursor_up(n);
            m_cursor.col = 0;
            break;
        case 'G':  // CHA
        case '`':  // HPA
            m_cursor.col = clamp16(position_of(p0), m_screen.cols() - 1u);
            clear_pending();
            break;
        case 'H':  // CUP
        case 'f':  // HVP
            cursor_position(p0, params.get(1));
            break;
        case 'I':
            tab(n);
            break;  // CHT
        case 'J':
            erase_in_display(p0.value_or(0));
            break;  // ED
        case 'K':
            erase_in_line(p0.value_or(0));
            break;  // EL
        case 'L':   // IL
            m_screen.insert_lines(m_cursor.row, n16, blank());
            m_cursor.col = 0;
            break;
        case 'M':  // DL
            m_screen.delete_lines(m_cursor.row, n16, blank());
            m_cursor.col = 0;
            break;
        case 'P':
            m_screen.delete_cells(m_cursor.row, m_cursor.col, n16, blank());
            break;  // DCH
        case 'S':
            m_screen.scroll_up_n(n16, blank());
            break;  // SU
        case 'T':
            m_screen.scroll_down_n(n16, blank());
            break;  // SD
        case 'X':
            m_screen.erase_cells(m_cursor.row, m_cursor.col, n16, blank());
            break;  // ECH
        case 'Z':
            back_tab(n);
            break;  // CBT
        case 'b':
            repeat(p0);
            break;  // REP
        case 'c':
            m_replies += "\x1b[?62c";
            break;  // DA
        case 'd':
            vertical_position(p0);
            break;  // VPA
        case 'g':
            clear_tab_stop(p0);
            break;  // TBC
        case 'h':
            set_ansi_modes(params, true);
            break;  // SM
        case 'l':
            set_ansi_modes(params, false);
            break;  // RM
        case 'm':
            // Changes the pen only; cells already written keep the attributes they were placed
            // with.
            sgr::apply(m_pen, params);
            break;  // SGR
        case 'n':
            device_status(p0);
            break;  // DSR
        case 'q':
            set_cursor_shape(p0);
            break;  // DECSCUSR
        case 'r':
            set_scroll_region(params);
            break;  // DECSTBM
        case 's':
            save_cursor();
            break;  // SCOSC
        case 'u':
            restore_cursor();
            break;  // SCORC
        default:
            trace_unhandled(params, intermediates, final);
    }
}

}  // namespace tarvic::term
