// OSC events: what the program asked for through OSC strings (and the bell), queued for the owner.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvic::term {

// Defines the events that OSC handling leaves for the session's owner, and the buffer that holds
// them. Each event is a plain value struct, and `OscEvent` joins them in one variant, so a single
// queue keeps events of different kinds in order. Producers call `push`, and the owner drains the
// queue with `take` or looks at it through `events`. Equality is defaulted throughout, so whole
// events can be compared directly.
enum class ClipboardSelection { Clipboard, PrimarySelection };

// One colour with 8 bits per channel; wider colour specs are scaled down before they get here.
struct PaletteRgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const PaletteRgb&, const PaletteRgb&) = default;
};

// Foreground, background, or a palette index; `PaletteResetSlot` adds "all".
struct PaletteSlot {
    enum class Kind { Foreground, Background, Index, All };
    Kind kind = Kind::Foreground;
    // Means something only when `kind` is Index, yet the defaulted equality compares it for every
    // kind. The factories below set it to 0 elsewhere so that equal slots compare equal.
    std::uint8_t index = 0;

    static PaletteSlot foreground() { return {Kind::Foreground, 0}; }
    static PaletteSlot background() { return {Kind::Background, 0}; }
    static PaletteSlot at(std::uint8_t i) { return {Kind::Index, i}; }
    static PaletteSlot all() { return {Kind::All, 0}; }
    friend bool operator==(const PaletteSlot&, const PaletteSlot&) = default;
};
using PaletteQuerySlot = PaletteSlot;
using PaletteResetSlot = PaletteSlot;

namespace osc_event {
struct Bell {
    friend bool operator==(const Bell&, const Bell&) = default;
};
struct Notification {
    // Empty when the program gave no title, which is distinct from a title that is an empty
    // string.
    std::optional<std::string> title;
    std::string body;
    bool focus = true;
    friend bool operator==(const Notification&, const Notification&) = default;
};
struct WindowTitle {
    std::string text;
    friend bool operator==(const WindowTitle&, const WindowTitle&) = default;
};
struct TabTitle {
    std::string text;
    friend bool operator==(const TabTitle&, const TabTitle&) = default;
};
struct Cwd {
    std::string path;
    friend bool operator==(const Cwd&, const Cwd&) = default;
};
struct ClipboardWrite {
    // Has no default value, so whoever builds the event has to name the selection.
    ClipboardSelection selection;
    std::string data;
    friend bool operator==(const ClipboardWrite&, const ClipboardWrite&) = default;
};
struct ClipboardRead {
    ClipboardSelection selection;
    friend bool operator==(const ClipboardRead&, const ClipboardRead&) = default;
};
struct PromptMarker {
    std::string name;
    std::string args;
    // Rows pushed to the scrollback plus the cursor's row, so it is not a position on the visible
    // screen.
    std::uint64_t row = 0;
    friend bool operator==(const PromptMarker&, const PromptMarker&) = default;
};
struct UserVar {
    std::string name;
    std::string value;
    friend bool operator==(const UserVar&, const UserVar&) = default;
};
struct PaletteQuery {
    PaletteQuerySlot slot;
    friend bool operator==(const PaletteQuery&, const PaletteQuery&) = default;
};
struct PaletteSet {
    PaletteSlot slot;
    PaletteRgb rgb;
    friend bool operator==(const PaletteSet&, const PaletteSet&) = default;
};
struct PaletteReset {
    PaletteResetSlot slot;
    friend bool operator==(const PaletteReset&, const PaletteReset&) = default;
};
}  // namespace osc_event

using OscEvent =
    std::variant<osc_event::Bell, osc_event::Notification, osc_event::WindowTitle,
                 osc_event::TabTitle, osc_event::Cwd, osc_event::ClipboardWrite,
                 osc_event::ClipboardRead, osc_event::PromptMarker, osc_event::UserVar,
                 osc_event::PaletteQuery, osc_event::PaletteSet, osc_event::PaletteReset>;

// Events in arrival order; the owner takes them all after each feed.
class OscEventBuffer {
  public:
    void push(OscEvent event) { m_events.push_back(std::move(event)); }
    // Moves the whole queue out and leaves an empty one that is ready for further pushes; a second
    // call with no push in between returns an empty vector.
    std::vector<OscEvent> take() { return std::exchange(m_events, {}); }
    // Looks without draining. The reference follows the live queue, so a later `push` can
    // invalidate iterators into it and `take` empties it.
    const std::vector<OscEvent>& events() const { return m_events; }

  private:
    std::vector<OscEvent> m_events;
};

// The wire form: "bell", or an object whose only key is the variant's name.
nlohmann::json to_json(const OscEvent& event);

}  // namespace tarvic::term
