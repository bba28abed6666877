// The detach key, Ctrl-\, in each form a terminal sends it: the byte 0x1C, and the escape
// sequences of the keyboard protocols a session may turn on in the person's terminal (the kitty
// keyboard protocol's `CSI 92 ; 5 u`, with its optional fields, and xterm's modifyOtherKeys
// `CSI 27 ; 5 ; 92 ~`), with Ctrl as the only modifier besides Caps Lock and Num Lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvic::cli::sessions {

// Whether CHUNK, bytes read from the terminal, holds the detach key in any of its forms.
bool holds_detach_key(std::string_view chunk);

// How the end of a chunk read from the terminal stands towards the detach key's sequences.
enum class ChunkEnd : std::uint8_t {
    // Nothing at the end can become the detach key.
    Settled,
    // ESC or ESC [: a key of its own (Esc, Alt-[) as often as the start of a sequence.
    Escape,
    // Inside a sequence begun with its parameters: a terminal sends the rest with it.
    Unfinished,
};
ChunkEnd chunk_end(std::string_view chunk);

}  // namespace tarvic::cli::sessions
