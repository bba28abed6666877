// The body of the fuzz target of the received-pack scanner (git/pack_stream.h), shared with the
// test that replays its corpus: any bytes as a pack as far as it arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "git/pack_stream.h"

namespace tarvic::git::fuzz {

// A pack is read as it arrives: a failure found in its first half is found alike in the whole,
// and a failure is named by a reason.
inline std::string run_pack_stream_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto whole = first_inflate_failure(input);
    const auto half = first_inflate_failure(input.substr(0, size / 2));
    if (half && half != whole) return "a failure found in the first half is not the whole's";
    if (whole && whole->empty()) return "a failure without a reason";
    return {};
}

}  // namespace tarvic::git::fuzz
