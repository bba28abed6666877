// The terminal as the attach leaves it: the modes a session's output turned on there (alternate
// screen, mouse and focus reporting, bracketed paste, what keys send (application cursor keys and
// keypad, backspace, the meta key, new-line mode, the keyboard protocols), colour-scheme reports,
// the margins, origin mode, autowrap, reverse video, insert mode, synchronized output, the
// cursor's shape and blinking, the pen's colours and attributes) and whether the
// cursor stands at the left margin, followed through the bytes the attach writes, so that it can
// give the terminal back as it found it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "term/cell.h"
#include "term/parser/parser.h"

namespace tarvic::cli::sessions {

// How the attach's own texts end their lines: a raw terminal does not return the carriage on a
// line feed, so there each goes out as CR LF.
enum class LineEnds : bool { Lf, CrLf };

class ModeTracker {
  public:
    // The most keyboard-flag entries followed per screen, so that a session pushing without
    // end costs nothing more. Terminals bound their stacks and evict the oldest entry from a
    // full one; this is above the depth of those known, so once a session has pushed this many,
    // every entry the terminal holds on that screen is the session's and popping this many
    // empties it (a terminal that keeps more is left with the rest). Four digits, which every
    // parser reads whole.
    static constexpr std::uint16_t KEYBOARD_STACK_BOUND = 4096;

    // `ends` says whether the terminal returns the carriage on a line feed (Lf: it does).
    explicit ModeTracker(LineEnds ends) : m_ends(ends) {}

    // Bytes written to the terminal, in order: a sequence may be cut anywhere between two calls.
    void feed(std::string_view bytes);

    // What turns off every mode that is on and shows the cursor; nothing else.
    std::string farewell() const;
    // The farewell, followed here as the terminal follows it: every mode is off afterwards.
    std::string give_back();

    // Whether the cursor is known to stand at the left margin; false when it may not.
    bool at_margin() const { return m_marks.at_margin; }
    LineEnds line_ends() const { return m_ends; }
    // Counts the changes of what the farewell says: equal counts, equal farewells.
    std::uint64_t farewell_version() const { return m_marks.version; }

  private:
    // What the tracker keeps of one state of the terminal.
    struct Marks {
        struct Saved {
            term::Attrs pen;
            bool at_margin = true;
            bool origin = false;
            // Terminals differ on whether a restore brings back autowrap and the cursor's shape:
            // these say whether either way leaves them owing a farewell. A slot never saved
            // restores autowrap off, as the sessions' own emulator has it.
            bool autowrap_off = true;
            bool shape_set = false;
        };
        // The keyboard flags the session left on one screen's stack.
        struct Keyboard {
            // Entries pushed and not popped, at most KEYBOARD_STACK_BOUND.
            std::uint16_t pushed = 0;
            // The flags set on the entry below them, one the session did not push.
            std::uint16_t base_flags = 0;
        };
        // One bit per entry of the tracked DEC private modes that is on.
        std::uint32_t dec_modes = 0;
        // The mode that switched to the alternate screen (47, 1047 or 1049); 0 on the normal one.
        std::uint16_t alt_mode = 0;
        bool keypad = false;
        bool at_margin = true;
        term::Attrs pen;
        // What DECSC (and its equivalents) saved, one slot per screen as terminals keep them.
        Saved saved[2];
        // Per screen, the normal one first.
        Keyboard keyboard[2];
        // One bit per key modifier resource (0-7) set with a value.
        std::uint16_t key_modifiers = 0;
        bool scroll_region = false;
        // Mode 69, and the left and right margins it lets DECSLRM move.
        bool lr_mode = false;
        bool lr_margins = false;
        bool origin = false;
        bool autowrap_off = false;
        bool reverse_video = false;
        bool insert = false;
        bool new_line = false;
        bool sync = false;
        bool cursor_blink = false;
        bool shape_set = false;
        std::uint64_t version = 0;
    };
    // The parser's executor that follows the terminal's state in the marks.
    struct Follow;

    term::Parser m_parser;
    Marks m_marks;
    LineEnds m_ends;
};

}  // namespace tarvic::cli::sessions
