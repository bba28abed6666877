// Input events viewers send to a session: keys, pastes, wheel turns, cursor moves and mouse
// reports, with their JSON wire form and a debug rendering for diagnostics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/record.h"

namespace tarvic::term {

enum class KeyKind : std::uint8_t {
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    Enter,
    Tab,
    Backspace,
    Escape,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Char,
};

inline constexpr std::array<std::string_view, 27> KEY_KIND_NAMES{
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown",  "Home",
    "End",     "Insert",    "Delete",    "Enter",      "Tab",    "Backspace", "Escape",
    "F1",      "F2",        "F3",        "F4",         "F5",     "F6",        "F7",
    "F8",      "F9",        "F10",       "F11",        "F12",    "Char"};

// A named key, or `Char` with one Unicode scalar value.
struct KeyName {
    KeyKind kind = KeyKind::Enter;
    char32_t ch = 0;

    static KeyName character(char32_t c) { return {KeyKind::Char, c}; }
    friend bool operator==(const KeyName&, const KeyName&) = default;
};

struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right, None, WheelUp, WheelDown };
inline constexpr std::array<std::string_view, 6> MOUSE_BUTTON_NAMES{"Left", "Middle",  "Right",
                                                                    "None", "WheelUp", "WheelDown"};

enum class MouseAction : std::uint8_t { Press, Release, Move };
inline constexpr std::array<std::string_view, 3> MOUSE_ACTION_NAMES{"Press", "Release", "Move"};

namespace input_event {
struct Key {
    KeyName name;
    Modifiers modifiers;
    friend bool operator==(const Key&, const Key&) = default;
};
struct Paste {
    std::string text;
    friend bool operator==(const Paste&, const Paste&) = default;
};
struct Wheel {
    std::int32_t dy = 0;
    std::uint32_t lines = 0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct CursorMove {
    std::int32_t delta_col = 0;
    friend bool operator==(const CursorMove&, const CursorMove&) = default;
};
struct Mouse {
    MouseButton button = MouseButton::Left;
    MouseAction action = MouseAction::Press;
    // 1-based cell coordinates of the mouse protocol.
    std::uint16_t col = 0;
    std::uint16_t row = 0;
    Modifiers modifiers;
    friend bool operator==(const Mouse&, const Mouse&) = default;
};
}  // namespace input_event

using InputEvent = std::variant<input_event::Key, input_event::Paste, input_event::Wheel,
                                input_event::CursorMove, input_event::Mouse>;
inline constexpr std::array<std::string_view, 5> INPUT_EVENT_NAMES{"Key", "Paste", "Wheel",
                                                                   "CursorMove", "Mouse"};

// The wire form: `type` first, then every field in declaration order.
std::string to_json(const InputEvent& event);
std::string to_json(const KeyName& name);
std::string to_json(const Modifiers& modifiers);

// Strict readers: keys in any order, unknown keys skipped; a repeated key, a missing required
// key, an unknown variant or a number out of range fails.
rec::R<InputEvent> read_input_event(const Value& value);
rec::R<KeyName> read_key_name(const Value& value);
rec::R<Modifiers> read_modifiers(const Value& value);

// Debug renderings for diagnostics, e.g. `Key { name: Char('a'), modifiers: Modifiers { ctrl:
// true, alt: false, shift: false, meta: false } }`. A paste shows only its length, since pasted
// text may be a secret.
std::string debug_string(const InputEvent& event);
std::string debug_string(const KeyName& name);
std::string debug_string(const Modifiers& modifiers);
std::string_view debug_string(MouseButton button);
std::string_view debug_string(MouseAction action);

}  // namespace tarvic::term
