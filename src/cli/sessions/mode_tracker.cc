// Following the terminal through the emulator's own parser: only the sequences that switch a
// tracked mode, change the pen, the keyboard protocols or the margins, save or restore the
// cursor, or move it to or from the left margin change the marks; text and everything else pass
// by at the parser's cost alone.
#include "cli/sessions/mode_tracker.h"

#include <algorithm>
#include <array>

#include "term/state/sgr.h"

namespace tarvic::cli::sessions {

namespace {

// The DEC private modes a program turns on for itself and a shell cannot use, in the order the
// farewell turns them off: what keys send (application cursor keys, backspace sending BS, the
// meta key's three modes); mouse reporting (X10, normal, highlight, button-event, any-event),
// focus reporting and the mouse's encodings (UTF-8, SGR, urxvt, SGR pixels); the wheel sent as
// cursor keys on the alternate screen; bracketed paste; reports of the colour scheme. Bit i of
// the marks' `dec_modes` stands for entry i.
constexpr std::array<std::uint16_t, 18> TRACKED_MODES = {1,    67,   1034, 1035, 1036, 9,
                                                         1000, 1001, 1002, 1003, 1004, 1005,
                                                         1006, 1015, 1016, 1007, 2004, 2031};
static_assert(TRACKED_MODES.size() <= 32, "one bit each in dec_modes");

constexpr std::uint16_t MODE_REVERSE_VIDEO = 5;
constexpr std::uint16_t MODE_CURSOR_BLINK = 12;
constexpr std::uint16_t MODE_ORIGIN = 6;
constexpr std::uint16_t MODE_AUTOWRAP = 7;
constexpr std::uint16_t MODE_DECNKM = 66;  // the keypad mode that DECKPAM and DECKPNM also set
constexpr std::uint16_t MODE_LEFT_RIGHT_MARGINS = 69;
constexpr std::uint16_t MODE_SAVE_CURSOR = 1048;
constexpr std::uint16_t MODE_ALT_SAVING_CURSOR = 1049;
constexpr std::uint16_t MODE_SYNC_OUTPUT = 2026;
constexpr std::uint16_t ANSI_MODE_INSERT = 4;
constexpr std::uint16_t ANSI_MODE_NEW_LINE = 20;  // LNM: Enter sends CR LF, a line feed returns
// The key modifier resources XTMODKEYS names (0-7), one bit each in the marks' `key_modifiers`.
constexpr std::uint16_t KEY_MODIFIER_RESOURCES = 8;

bool is_alt_screen_mode(std::uint16_t mode) {
    return mode == 47 || mode == 1047 || mode == MODE_ALT_SAVING_CURSOR;
}

// Whether a column parameter (1-based, absent or 0 meaning 1) names the left margin.
bool first_column(std::optional<std::uint16_t> column) { return column.value_or(1) <= 1; }

// Whether DECSTBM or DECSLRM with these parameters may leave margins inside the screen: a first
// line or column past 1, or a last one given at all (the tracker does not know the screen's
// size, so any may lie inside it).
bool margins_set(const term::CsiParams& params) {
    return params.get(0).value_or(0) > 1 || params.get(1).has_value();
}

std::string dec_set(std::uint16_t mode) { return "\x1b[?" + std::to_string(mode) + "h"; }
std::string dec_reset(std::uint16_t mode) { return "\x1b[?" + std::to_string(mode) + "l"; }

}  // namespace

struct ModeTracker::Follow {
    Marks& m;
    LineEnds ends;

    void print(std::uint8_t) { m.at_margin = false; }
    void print_ascii(std::string_view) { m.at_margin = false; }
    void print_utf8(std::string_view) { m.at_margin = false; }
    void osc_dispatch(std::string_view) {}

    // Stores a mark the farewell depends on; a change is a new farewell.
    template <class T>
    void change(T& mark, T value) {
        if (mark == value) return;
        mark = value;
        ++m.version;
    }

    // Whether a carriage return reaches the first column: it stops at the left margin, which
    // DECSLRM may have moved.
    bool returns_to_margin() const { return !m.lr_margins; }
    // Whether the home position and column 1 are the first column: in origin mode they are
    // the left margin's.
    bool home_at_margin() const { return !(m.origin && m.lr_margins); }

    void execute(std::uint8_t byte) {
        switch (byte) {
            case '\r':
                m.at_margin = returns_to_margin();
                break;
            case '\n':  // LF, VT and FF: only a terminal that translates a line feed returns
            case 0x0B:  // the carriage, or one in new-line mode
            case 0x0C:
                if (ends == LineEnds::Lf || m.new_line) m.at_margin = returns_to_margin();
                break;
            case '\t':
                m.at_margin = false;
                break;
            default:  // a backspace leaves the margin where it is; the rest do not move
                break;
        }
    }

    void esc_dispatch(const term::Intermediates& intermediates, std::uint8_t final) {
        if (!intermediates.empty()) {
            // DECALN fills the screen and homes the cursor; charsets and the rest do not move.
            if (intermediates.first() == '#' && final == '8') m.at_margin = home_at_margin();
            return;
        }
        switch (final) {
            case '7':  // DECSC, save cursor
                save();
                break;
            case '8':  // DECRC, restore cursor
                restore();
                break;
            case '=':  // DECKPAM, application keypad
            case '>':  // DECKPNM, numeric keypad
                change(m.keypad, final == '=');
                break;
            case 'E':  // NEL, next line
                m.at_margin = returns_to_margin();
                break;
            case '9':  // DECFI, forward index
                m.at_margin = false;
                break;
            case 'c': {  // RIS, full reset
                const std::uint64_t version = m.version + 1;
                m = Marks{};
                m.version = version;
                break;
            }
            default:
                break;
        }
    }

    void csi_dispatch(const term::CsiParams& params, const term::Intermediates& intermediates,
                      std::uint8_t final) {
        if (intermediates.count > 1) return;
        switch (intermediates.first()) {
            case 0:
                return csi_plain(params, final);
            case '?':
                if (final != 'h' && final != 'l') return;
                for (const auto& group : params.groups()) {
                    if (const auto mode = group[0].value) dec_mode(*mode, final == 'h');
                }
                return;
            case '>':
                if (final == 'u') return push_keyboard();
                if (final == 'm') return key_modifier(params);
                return;
            case '<':  // pop keyboard flags, a count of 0 meaning 1
                if (final == 'u') {
                    pop_keyboard(std::max<std::uint16_t>(params.get(0).value_or(1), 1));
                }
                return;
            case '=':
                if (final == 'u') set_keyboard(params);
                return;
            case ' ':  // DECSCUSR, cursor shape: 0 asks for the terminal's own
                if (final == 'q') change(m.shape_set, params.get(0).value_or(0) != 0);
                return;
            default:
                return;
        }
    }

    void csi_plain(const term::CsiParams& params, std::uint8_t final) {
        switch (final) {
            case 'm':  // SGR, the pen
                sgr(params);
                break;
            case 'h':  // SM and RM: insert mode, new-line mode
            case 'l':
                for (const auto& group : params.groups()) {
                    if (group[0].value == ANSI_MODE_INSERT) change(m.insert, final == 'h');
                    if (group[0].value == ANSI_MODE_NEW_LINE) change(m.new_line, final == 'h');
                }
                break;
            case 'H':  // CUP and HVP, cursor position
            case 'f':
                m.at_margin = first_column(params.get(1)) && home_at_margin();
                break;
            case 'G':  // CHA and HPA, cursor to a column
            case '`':
                m.at_margin = first_column(params.get(0)) && home_at_margin();
                break;
            case 'E':  // CNL and CPL, the start of another line
            case 'F':
                m.at_margin = returns_to_margin();
                break;
            case 'C':  // CUF, HPR, CHT and REP move right
            case 'a':
            case 'I':
            case 'b':
                m.at_margin = false;
                break;
            case 'r':  // DECSTBM, top and bottom margins; the cursor goes home
                change(m.scroll_region, margins_set(params));
                m.at_margin = home_at_margin();
                break;
            case 's':  // DECSLRM with mode 69 on, SCOSC (save cursor) without
                if (m.lr_mode) return left_right_margins(params);
                save();
                break;
            case 'u':  // SCORC, restore cursor
                restore();
                break;
            default:
                break;
        }
    }

    void dec_mode(std::uint16_t mode, bool set) {
        if (is_alt_screen_mode(mode)) {
            // The alternate screen of 1049 comes with a save of the cursor before it and a
            // restore after leaving it.
            if (mode == MODE_ALT_SAVING_CURSOR && set) save();
            switch_screen(mode, set);
            if (mode == MODE_ALT_SAVING_CURSOR && !set) restore();
            return;
        }
        switch (mode) {
            case MODE_SAVE_CURSOR:
                return set ? save() : restore();
            case MODE_DECNKM:
                return change(m.keypad, set);
            case MODE_REVERSE_VIDEO:
                return change(m.reverse_video, set);
            case MODE_CURSOR_BLINK:
                return change(m.cursor_blink, set);
            case MODE_ORIGIN:
                change(m.origin, set);
                // Terminals that home the cursor here take it to the left margin.
                if (set && m.lr_margins) m.at_margin = false;
                return;
            case MODE_AUTOWRAP:
                return change(m.autowrap_off, !set);
            case MODE_LEFT_RIGHT_MARGINS:
                // Turning the mode off gives the margins back to the whole width.
                change(m.lr_mode, set);
                if (!set) change(m.lr_margins, false);
                return;
            case MODE_SYNC_OUTPUT:
                return change(m.sync, set);
            default:
                break;
        }
        for (std::size_t i = 0; i < TRACKED_MODES.size(); ++i) {
            if (TRACKED_MODES[i] != mode) continue;
            const std::uint32_t bit = 1u << i;
            change(m.dec_modes, set ? m.dec_modes | bit : m.dec_modes & ~bit);
            return;
        }
    }

    void switch_screen(std::uint16_t mode, bool set) {
        change(m.alt_mode, set ? (m.alt_mode != 0 ? m.alt_mode : mode) : std::uint16_t{0});
    }

    // DECSLRM homes the cursor; a terminal without mode 69 takes it for a save, which does not
    // move it: the cursor is at the margin afterwards only if it is either way.
    void left_right_margins(const term::CsiParams& params) {
        change(m.lr_margins, margins_set(params));
        m.at_margin = m.at_margin && home_at_margin();
    }

    // The keyboard protocols keep a stack of flags per screen.
    Marks::Keyboard& keyboard() { return m.keyboard[m.alt_mode != 0 ? 1 : 0]; }

    void push_keyboard() {
        Marks::Keyboard& k = keyboard();
        change(k.pushed, std::min<std::uint16_t>(k.pushed + 1, KEYBOARD_STACK_BOUND));
    }

    // Entries popped past the session's own were there before it: nothing gives them back.
    void pop_keyboard(std::uint16_t count) {
        Marks::Keyboard& k = keyboard();
        change(k.pushed, static_cast<std::uint16_t>(k.pushed - std::min(k.pushed, count)));
    }

    // `CSI = flags ; how u` changes the top entry: replaced (1), bits set (2) or cleared (3).
    // Only on an entry the session did not push does that outlive its pops.
    void set_keyboard(const term::CsiParams& params) {
        Marks::Keyboard& k = keyboard();
        if (k.pushed != 0) return;
        const std::uint16_t flags = params.get(0).value_or(0);
        switch (params.get(1).value_or(1)) {
            case 1:
                return change(k.base_flags, flags);
            case 2:
                return change(k.base_flags, static_cast<std::uint16_t>(k.base_flags | flags));
            case 3:
                return change(k.base_flags, static_cast<std::uint16_t>(k.base_flags & ~flags));
            default:
                return;
        }
    }

    // XTMODKEYS: a resource with a value is set; a resource alone, or none at all, goes back to
    // its initial value.
    void key_modifier(const term::CsiParams& params) {
        const auto resource = params.get(0);
        if (!resource) return change(m.key_modifiers, std::uint16_t{0});
        if (*resource >= KEY_MODIFIER_RESOURCES) return;
        const auto bit = static_cast<std::uint16_t>(1u << *resource);
        change(m.key_modifiers, static_cast<std::uint16_t>(params.get(1) ? m.key_modifiers | bit
                                                                         : m.key_modifiers & ~bit));
    }

    void sgr(const term::CsiParams& params) {
        const bool was_plain = m.pen == term::Attrs{};
        term::sgr::apply(m.pen, params);
        if (was_plain != (m.pen == term::Attrs{})) ++m.version;
    }

    // The parts of the farewell, written from the marks.

    // Whether the session left entries or flags on a screen's keyboard stack.
    static bool keyboard_owed(const Marks::Keyboard& k) {
        return k.pushed != 0 || k.base_flags != 0;
    }

    // The keyboard flags of the screen shown: the session's entries popped, then the entry below
    // them cleared where the session set flags on it.
    void keyboard_back(std::string& out) {
        const Marks::Keyboard& k = keyboard();
        if (k.pushed != 0) out += "\x1b[<" + std::to_string(k.pushed) + "u";
        if (k.base_flags != 0) out += "\x1b[=0;1u";
    }

    // How keys, the mouse and pastes reach the program.
    void input_modes_back(std::string& out) const {
        for (std::size_t i = 0; i < TRACKED_MODES.size(); ++i) {
            if ((m.dec_modes & (1u << i)) != 0) out += dec_reset(TRACKED_MODES[i]);
        }
        if (m.new_line) out += "\x1b[20l";
        if (m.keypad) out += "\x1b>";
        for (std::uint16_t resource = 0; resource < KEY_MODIFIER_RESOURCES; ++resource) {
            if ((m.key_modifiers & (1u << resource)) != 0) {
                out += "\x1b[>" + std::to_string(resource) + "m";
            }
        }
    }

    // Setting margins homes the cursor: between a save (DECSC) and a restore (DECRC) it stays
    // where it is.
    void margins_back(std::string& out) const {
        if (!m.scroll_region && !m.lr_mode) return;
        out += "\0337";
        if (m.lr_margins) out += "\x1b[s";
        if (m.lr_mode) out += dec_reset(MODE_LEFT_RIGHT_MARGINS);
        if (m.scroll_region) out += "\x1b[r";
        out += "\0338";
    }

    // After the margins' restore, which brings back origin mode (and on some terminals
    // autowrap) as saved.
    void display_modes_back(std::string& out) const {
        // Leaving origin mode homes the cursor on terminals that follow the VT100; the others are
        // taken there too, so that every terminal has it in the same place.
        if (m.origin) out += dec_reset(MODE_ORIGIN) + "\x1b[H";
        if (m.autowrap_off) out += "\x1b[?7h";
        if (m.reverse_video) out += dec_reset(MODE_REVERSE_VIDEO);
        if (m.insert) out += "\x1b[4l";
        if (m.sync) out += dec_reset(MODE_SYNC_OUTPUT);
        if (m.cursor_blink) out += dec_reset(MODE_CURSOR_BLINK);
        if (m.shape_set) out += "\x1b[0 q";
    }

    Marks::Saved& slot() { return m.saved[m.alt_mode != 0 ? 1 : 0]; }

    // A save is what a later restore, the farewell's too, brings back.
    void save() {
        slot() = {m.pen, m.at_margin, m.origin, m.autowrap_off, m.shape_set};
        ++m.version;
    }

    // A slot never saved to holds the home position and a plain pen, as the terminal's does.
    void restore() {
        const Marks::Saved& saved = slot();
        m.pen = saved.pen;
        m.at_margin = saved.at_margin;
        m.origin = saved.origin;
        m.autowrap_off = m.autowrap_off || saved.autowrap_off;
        m.shape_set = m.shape_set || saved.shape_set;
        ++m.version;
    }
};

void ModeTracker::feed(std::string_view bytes) {
    Follow follow{m_marks, m_ends};
    m_parser.advance(bytes, follow);
}

std::string ModeTracker::farewell() const {
    // Followed on a copy: leaving the alternate screen of 1049 brings back the pen saved before
    // it. Whether a terminal brings back its colours too differs, so a pen set on the alternate
    // screen is reset as well.
    Marks marks = m_marks;
    Follow follow{marks, m_ends};
    std::string out;
    bool pen_set = !(marks.pen == term::Attrs{});
    if (marks.alt_mode == 0 && follow.keyboard_owed(marks.keyboard[1])) {
        // What the session left on the alternate screen's stack is given back there, though it
        // left that screen: entered with 1049, which saves the cursor before and restores it
        // after, so that the cursor stays put also where switching screens moves it.
        out += dec_set(MODE_ALT_SAVING_CURSOR);
        follow.dec_mode(MODE_ALT_SAVING_CURSOR, true);
    }
    if (marks.alt_mode != 0) {
        follow.keyboard_back(out);
        out += dec_reset(marks.alt_mode);
        follow.dec_mode(marks.alt_mode, false);
    }
    pen_set = pen_set || !(marks.pen == term::Attrs{});
    follow.keyboard_back(out);
    follow.input_modes_back(out);
    follow.margins_back(out);
    follow.display_modes_back(out);
    if (pen_set) out += "\x1b[0m";
    out += "\x1b[?25h";
    return out;
}

std::string ModeTracker::give_back() {
    std::string text = farewell();
    feed(text);
    return text;
}

}  // namespace tarvic::cli::sessions
