// Following the terminal through the emulator's own parser: only the sequences that switch a
// tracked mode, change the pen, save or restore the cursor, or move it to or from the left margin
// change the marks; text and everything else pass by at the parser's cost alone.
#include "cli/sessions/mode_tracker.h"

#include <array>

#include "term/state/sgr.h"

namespace tarvic::cli::sessions {

namespace {

// The DEC private modes a program turns on for itself and a shell cannot use, in the order the
// farewell turns them off: application cursor keys; mouse reporting (X10, normal, highlight,
// button-event, any-event) and its encodings (UTF-8, SGR, urxvt, SGR pixels); focus reporting;
// bracketed paste. Bit i of the marks' `dec_modes` stands for entry i.
constexpr std::array<std::uint16_t, 12> TRACKED_MODES = {1,    9,    1000, 1001, 1002, 1003,
                                                         1004, 1005, 1006, 1015, 1016, 2004};
static_assert(TRACKED_MODES.size() <= 16, "one bit each in dec_modes");

constexpr std::uint16_t MODE_DECNKM = 66;  // the keypad mode that DECKPAM and DECKPNM also set
constexpr std::uint16_t MODE_SAVE_CURSOR = 1048;
constexpr std::uint16_t MODE_ALT_SAVING_CURSOR = 1049;

bool is_alt_screen_mode(std::uint16_t mode) {
    return mode == 47 || mode == 1047 || mode == MODE_ALT_SAVING_CURSOR;
}

// Whether a column parameter (1-based, absent or 0 meaning 1) names the left margin.
bool first_column(std::optional<std::uint16_t> column) { return column.value_or(1) <= 1; }

std::string dec_reset(std::uint16_t mode) { return "\x1b[?" + std::to_string(mode) + "l"; }

}  // namespace

struct ModeTracker::Follow {
    Marks& m;
    LineEnds ends;

    void print(std::uint8_t) { m.at_margin = false; }
    void print_ascii(std::string_view) { m.at_margin = false; }
    void print_utf8(std::string_view) { m.at_margin = false; }
    void osc_dispatch(std::string_view) {}

    void execute(std::uint8_t byte) {
        switch (byte) {
            case '\r':
                m.at_margin = true;
                break;
            case '\n':  // LF, VT and FF: only a terminal that translates a line feed returns
            case 0x0B:
            case 0x0C:
                if (ends == LineEnds::Lf) m.at_margin = true;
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
            if (intermediates.first() == '#' && final == '8') m.at_margin = true;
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
                set_keypad(final == '=');
                break;
            case 'E':  // NEL, next line
                m.at_margin = true;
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
        if (intermediates.count == 1 && intermediates.first() == '?' &&
            (final == 'h' || final == 'l')) {
            for (const auto& group : params.groups()) {
                if (const auto mode = group[0].value) dec_mode(*mode, final == 'h');
            }
            return;
        }
        if (!intermediates.empty()) return;
        switch (final) {
            case 'm':  // SGR, the pen
                sgr(params);
                break;
            case 'H':  // CUP and HVP, cursor position
            case 'f':
                m.at_margin = first_column(params.get(1));
                break;
            case 'G':  // CHA and HPA, cursor to a column
            case '`':
                m.at_margin = first_column(params.get(0));
                break;
            case 'E':  // CNL and CPL, the start of another line
            case 'F':
                m.at_margin = true;
                break;
            case 'C':  // CUF, HPR, CHT and REP move right
            case 'a':
            case 'I':
            case 'b':
                m.at_margin = false;
                break;
            case 's':  // SCOSC, save cursor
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
        if (mode == MODE_SAVE_CURSOR) return set ? save() : restore();
        if (mode == MODE_DECNKM) return set_keypad(set);
        for (std::size_t i = 0; i < TRACKED_MODES.size(); ++i) {
            if (TRACKED_MODES[i] != mode) continue;
            const auto bit = static_cast<std::uint16_t>(1u << i);
            const auto modes =
                static_cast<std::uint16_t>(set ? m.dec_modes | bit : m.dec_modes & ~bit);
            if (modes != m.dec_modes) ++m.version;
            m.dec_modes = modes;
            return;
        }
    }

    void switch_screen(std::uint16_t mode, bool set) {
        const std::uint16_t alt = set ? (m.alt_mode != 0 ? m.alt_mode : mode) : 0;
        if (alt != m.alt_mode) ++m.version;
        m.alt_mode = alt;
    }

    void set_keypad(bool application) {
        if (application != m.keypad) ++m.version;
        m.keypad = application;
    }

    void sgr(const term::CsiParams& params) {
        const bool was_plain = m.pen == term::Attrs{};
        term::sgr::apply(m.pen, params);
        if (was_plain != (m.pen == term::Attrs{})) ++m.version;
    }

    Marks::Saved& slot() { return m.saved[m.alt_mode != 0 ? 1 : 0]; }

    // A save is what a later restore, the farewell's too, brings back.
    void save() {
        slot() = {m.pen, m.at_margin};
        ++m.version;
    }

    // A slot never saved to holds the home position and a plain pen, as the terminal's does.
    void restore() {
        m.pen = slot().pen;
        m.at_margin = slot().at_margin;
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
    if (marks.alt_mode != 0) {
        out += dec_reset(marks.alt_mode);
        follow.dec_mode(marks.alt_mode, false);
    }
    pen_set = pen_set || !(marks.pen == term::Attrs{});
    for (std::size_t i = 0; i < TRACKED_MODES.size(); ++i) {
        if ((marks.dec_modes & (1u << i)) != 0) out += dec_reset(TRACKED_MODES[i]);
    }
    if (marks.keypad) out += "\x1b>";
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
