// The emulator's mode switches, DEC private mode setting and mode queries.
#pragma once

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace tarvic::term {

struct Modes {
    bool app_cursor_keys = false;
    bool ansi_mode = true;
    bool column_132 = false;
    bool smooth_scroll = false;
    bool reverse_video = false;
    bool origin_mode = false;
    bool autowrap = true;
    bool autorepeat = true;
    bool cursor_visible = true;
    bool mouse_button = false;
    bool mouse_motion = false;
    bool mouse_any = false;
    bool focus_reporting = false;
    bool mouse_sgr = false;
    bool mouse_urxvt = false;
    bool bracketed_paste = false;
    bool sync_output = false;
    // When synchronized output last went from off to on, on the emulator's clock.
    std::optional<TimePoint> sync_started;
    bool keypad_app = false;
    bool insert_mode = false;
    bool newline_mode = false;
};

namespace modes {

enum class Status { Applied, Unchanged, Unrecognised };
enum class SideEffect { None, SwitchScreen, Mode1048, Mode1049 };

struct Applied {
    Status status;
    SideEffect effect;
};

// The stored flag of a DEC private mode; false for numbers without one.
bool modes_get_dec(const Modes& modes, std::uint16_t mode);

// Stores the flag of a DEC private mode and says what the state still has to do; `now` is the
// start of synchronized output when this turns it on.
Applied apply_dec_private(Modes& modes, std::uint16_t mode, bool set, TimePoint now);

// The DECRQM answer: 1 set, 2 reset, 0 unknown.
std::uint8_t query_dec_private(const Modes& modes, bool alt_screen_shown, std::uint16_t mode);

}  // namespace modes
}  // namespace tarvic::term
