// The body of the fuzz target of the received-pack scanner (git/objects/pack_stream.h), shared with
// the test that replays its corpus: any bytes as a pack as far as it arrived.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "git/objects/pack_stream.h"

namespace tarvic::git::fuzz {

// A pack is read as it arrives: a failure found in its first half is found alike in the whole,
// and a failure is named by a reason. Read as a whole pack, an entry at any of its first offsets
// is read within its bytes, its damage named by a reason and a delta's base before it, and one
// read whole has the header read alone.
inline std::string run_pack_stream_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto whole = first_inflate_failure(input);
    const auto half = first_inflate_failure(input.substr(0, size / 2));
    if (half && half != whole) return "a failure found in the first half is not the whole's";
    if (whole && whole->empty()) return "a failure without a reason";
    for (std::uint64_t offset = 0; offset < std::min<std::size_t>(size, 64); ++offset) {
        const EntryCheck entry = check_entry(input, offset);
        if (entry.damage && entry.damage->empty()) return "an entry's damage without a reason";
        if (entry.base_offset && *entry.base_offset >= offset)
            return "a base at or after its delta";
        const auto header = entry_header(input, offset);
        if (!entry.damage && (!header || header->base_offset != entry.base_offset ||
                              header->base_id != entry.base_id)) {
            return "an entry read whole whose header reads otherwise";
        }
    }
    return {};
}

}  // namespace tarvic::git::fuzz
