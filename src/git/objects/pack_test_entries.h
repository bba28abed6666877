// Deltas made in the tests of the pack readers and of the pack writer, as git writes them.
#pragma once

#include <cstdint>
#include <string>

namespace tarvic::git::testing {

// A size in a delta's header: seven bits a byte, low ones first.
inline std::string delta_size(std::uint64_t size) {
    std::string out;
    do {
        out.push_back(static_cast<char>((size & 0x7f) | (size > 0x7f ? 0x80 : 0)));
        size >>= 7;
    } while (size != 0);
    return out;
}

// A delta on a base of `base_size` bytes that claims to make `size` bytes: the base's first
// `kept` bytes (fewer than 256; none where 0), then `text` (fewer than 128 bytes) of its own.
inline std::string delta_of(std::uint64_t base_size, std::uint64_t size, std::size_t kept,
                            const std::string& text) {
    std::string out = delta_size(base_size) + delta_size(size);
    if (kept != 0) {
        // A copy from offset 0 (no offset bytes) of one length byte.
        out += static_cast<char>(0x90);
        out += static_cast<char>(kept);
    }
    return out + static_cast<char>(text.size()) + text;
}

}  // namespace tarvic::git::testing
