// OSC commands: titles, working directory, notifications, clipboard, palette, prompt marks, user
// variables and hyperlinks, turned into events on the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/osc/event.h"

namespace tarvic::term {
class State;
}

namespace tarvic::term::osc {

// Handles one complete OSC string (without introducer and terminator).
void dispatch(State& state, std::string_view payload);

// The body of OSC 10 and 11: a query ("?") or one colour for the slot.
void osc_palette_set_or_query(State& state, std::string_view args, PaletteSlot slot);

// "#rrggbb" or "rgb:r/g/b" with 1-4 hex digits per channel.
std::optional<PaletteRgb> parse_rgb_color(std::string_view text);
std::optional<std::uint8_t> parse_hex_channel(std::string_view text);

// "%xx" becomes the byte; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace tarvic::term::osc
