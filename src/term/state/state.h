// The emulator state: screen, cursor, pen, modes, tab stops, saved cursors, links, events and
// the replies owed to the program. Implements the parser's executor callbacks; does no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "term/cell.h"
#include "term/osc/event.h"
#include "term/parser/params.h"
#include "term/screen/screen.h"
#include "term/state/modes.h"
#include "term/unicode.h"

namespace tarvic::term {

enum class CursorShape : std::uint8_t {
    Block,
    BlinkingBlock,
    Underline,
    BlinkingUnderline,
    Bar,
    BlinkingBar,
};

struct Cursor {
    std::uint16_t col = 0;
    std::uint16_t row = 0;
    CursorShape shape = CursorShape::Block;
    // The last column was just written; the next printable cluster wraps first.
    bool pending_wrap = false;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

struct SavedCursor {
    Attrs pen;
    Cursor cursor;
    bool origin_mode = false;
    bool autowrap = false;
};

inline constexpr std::size_t MAX_HYPERLINKS = 8192;

class State {
  public:
    // `clock` times synchronized output; it must outlive the state.
    State(std::uint16_t cols, std::uint16_t rows, const Clock& clock = system_clock());

    void set_branding(std::string_view name, std::string_view version);
    // New size (the facade raises it to at least 4 columns and 1 row first; the screen keeps it
    // within MAX_COLS and MAX_ROWS): the screen fits its grids, the tab stops follow the width
    // and the cursor is clamped.
    void resize(std::uint16_t cols, std::uint16_t rows);

    // Executor callbacks of the parser.
    void print(std::uint8_t byte);
    void print_ascii(std::string_view run);
    void print_utf8(std::string_view run);
    void execute(std::uint8_t byte);
    void esc_dispatch(const Intermediates& intermediates, std::uint8_t final);
    void csi_dispatch(const CsiParams& params, const Intermediates& intermediates,
                      std::uint8_t final);
    void osc_dispatch(std::string_view payload);

    void print_cluster(const ClusterView& cluster);
    void flush_cluster();
    void erase_in_line(std::uint16_t mode);
    void erase_in_display(std::uint16_t mode);
    void save_cursor();
    void restore_cursor();
    void apply_dec_mode(std::uint16_t mode, bool set);

    // Moves out what the owner writes to the PTY and forwards to viewers.
    std::string take_replies() { return std::exchange(m_replies, {}); }
    std::vector<OscEvent> take_osc_events() { return osc_events.take(); }

    const Screen& screen() const { return m_screen; }
    Screen& screen() { return m_screen; }
    const Cursor& cursor() const { return m_cursor; }
    const Attrs& pen() const { return m_pen; }
    const std::vector<bool>& tab_stops() const { return m_tab_stops; }
    const std::string& replies() const { return m_replies; }

    Modes modes;
    OscEventBuffer osc_events;
    std::vector<std::string> hyperlink_uris{std::string()};
    std::uint16_t active_link = 0;
    bool scrollback_cleared = false;

  private:
    friend class StateTestAccess;

    Attrs blank() const { return m_pen.blank(); }
    void line_feed();
    void index();
    void reverse_index();
    void tab(std::size_t times);
    void back_tab(std::size_t times);
    void wrap_to_next_row();
    void place_ascii(std::string_view run);
    void place_simple(std::span<const SimpleCluster> clusters);
    void remember_printed(std::string_view text, std::uint8_t width);
    void append_to_left_cell(std::string_view text);
    void cursor_up(std::uint32_t n);
    void cursor_down(std::uint32_t n);
    void cursor_position(std::optional<std::uint16_t> row, std::optional<std::uint16_t> col);
    void vertical_position(std::optional<std::uint16_t> row);
    void set_scroll_region(const CsiParams& params);
    void set_cursor_shape(std::optional<std::uint16_t> p0);
    void repeat(std::optional<std::uint16_t> p0);
    void clear_tab_stop(std::optional<std::uint16_t> p0);
    void set_ansi_modes(const CsiParams& params, bool set);
    void set_dec_modes(const CsiParams& params, bool set);
    void request_mode(const CsiParams& params, const Intermediates& intermediates);
    void device_status(std::optional<std::uint16_t> p0);
    void csi_private(const CsiParams& params, const Intermediates& intermediates,
                     std::uint8_t final);
    void decaln();
    void soft_reset();
    void full_reset();
    std::uint32_t version_number() const;
    SavedCursor& saved_slot() { return m_saved[m_screen.alt_active() ? 1 : 0]; }
    void clear_pending() { m_cursor.pending_wrap = false; }

    const Clock* m_clock;
    Screen m_screen;
    std::vector<bool> m_tab_stops;
    Cursor m_cursor;
    Attrs m_pen;
    std::array<SavedCursor, 2> m_saved{};
    GraphemeBuffer m_graphemes;
    std::optional<Cluster> m_last_printed;
    std::string m_replies;
    std::string m_term_name = "tarvic-term";
    std::string m_term_version = "0.1.0";
};

}  // namespace tarvic::term
