// DEC private modes: which flag each number switches, and the answers to mode queries.
#include "term/state/modes.h"

namespace tarvic::term::modes {
namespace {

// The stored flag of a mode number, or nullptr when the number has none.
bool* flag_of(Modes& m, std::uint16_t mode) {
    // Modes 47, 1047, 1048 and 1049 have no case here because no flag is stored for them; the
    // callers that need them handle them before asking for a flag.
    switch (mode) {
        case 1:
            return &m.app_cursor_keys;
        case 2:
            return &m.ansi_mode;
        case 3:
            return &m.column_132;
        case 4:
            return &m.smooth_scroll;
        case 5:
            return &m.reverse_video;
        case 6:
            return &m.origin_mode;
        case 7:
            return &m.autowrap;
        case 8:
            return &m.autorepeat;
        case 25:
            return &m.cursor_visible;
        case 1000:
            return &m.mouse_button;
        case 1002:
            return &m.mouse_motion;
        case 1003:
            return &m.mouse_any;
        case 1004:
            return &m.focus_reporting;
        case 1006:
            return &m.mouse_sgr;
        case 1015:
            return &m.mouse_urxvt;
        case 2004:
            return &m.bracketed_paste;
        case 2026:
            return &m.sync_output;
        default:
            return nullptr;
    }
}

}  // namespace

bool modes_get_dec(const Modes& modes, std::uint16_t mode) {
    // The cast only lets both uses share one table; the flag is read through a pointer to const
    // and never written.
    const bool* flag = flag_of(const_cast<Modes&>(modes), mode);
    return flag != nullptr && *flag;
}

// The screen and cursor modes return before any flag is touched: they report Applied on each call,
// even when repeated, and leave the work to the caller through the side effect.
Applied apply_dec_private(Modes& modes, std::uint16_t mode, bool set, TimePoint now) {
    switch (mode) {
        case 47:
        case 1047:
            return {Status::Applied, SideEffect::SwitchScreen};
        case 1048:
            return {Status::Applied, SideEffect::Mode1048};
        case 1049:
            return {Status::Applied, SideEffect::Mode1049};
        default:
            break;
    }
    bool* flag = flag_of(modes, mode);
    if (flag == nullptr) return {Status::Unrecognised, SideEffect::None};
    // Leaving here when nothing changes also protects sync_started: a second "set" of 2026 while
    // it is on does not restart its time.
    if (*flag == set) return {Status::Unchanged, SideEffect::None};
    *flag = set;
    if (mode == 2026) {
        // Present exactly while this function has the mode switched on, and emptied when it goes
        // off.
        modes.sync_started = set ? std::optional(now) : std::nullopt;
    }
    return {Status::Applied, SideEffect::None};
}

// Modes 47, 1047 and 1049 share one answer, taken from the screen now shown, and 1048 is always
// reported as reset. The rest follow their flag: with default modes, 7 gives 1, 6 gives 2 and an
// unlisted number gives 0.
std::uint8_t query_dec_private(const Modes& modes, bool alt_screen_shown, std::uint16_t mode) {
    switch (mode) {
        case 47:
        case 1047:
        case 1049:
            return alt_screen_shown ? 1 : 2;
        case 1048:
            return 2;
        default:
            break;
    }
    const bool* flag = flag_of(const_cast<Modes&>(modes), mode);
    if (flag == nullptr) return 0;
    return *flag ? 1 : 2;
}

}  // namespace tarvic::term::modes
