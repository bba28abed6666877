// Turning viewers' input events into the bytes the program in the terminal expects.
#pragma once

#include <cstdint>
#include <string>

#include "term/diff.h"
#include "term/input.h"

namespace tarvic::term::encode {

// A wheel turn or cursor move repeats its arrow sequence at most this many times, so one event
// cannot make the daemon build an arbitrarily large write.
inline constexpr std::uint32_t MAX_REPEAT = 1'000;

// The bytes for one event under the terminal's current modes; empty when nothing is to be
// written. Keys follow xterm's sequences without modifier parameters; mouse reports use the SGR
// form when it is on, else the six-byte default form.
std::string encode_input(const InputEvent& event, const ModeFlags& modes);

}  // namespace tarvic::term::encode
