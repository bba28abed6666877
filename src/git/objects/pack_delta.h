// Applying a pack's delta to its base: shared by the readers that make objects from packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tarvic::git::pack_delta {

// A size in a delta's header: seven bits a byte, least significant first.
inline std::optional<std::size_t> delta_size(std::string_view delta, std::size_t& at) {
    std::size_t size = 0;
    for (unsigned shift = 0; at < delta.size() && shift < 64; shift += 7) {
        const auto c = static_cast<unsigned char>(delta[at++]);
        size |= std::size_t{c & 0x7fu} << shift;
        if ((c & 0x80) == 0) return size;
    }
    return std::nullopt;
}

// Calls `piece(from, length)` for each piece of the object the instructions from `at` on make of
// `base`: a copy from the base (an instruction whose high bit is set, its low bits telling which
// bytes of the offset and the length follow) or bytes of the delta's own (up to 127, counted by
// the instruction); false where an instruction is malformed, a copy leaves the base, or `piece`
// refuses one.
template <class Piece>
bool each_piece(std::string_view base, std::string_view delta, std::size_t at, const Piece& piece) {
    while (at < delta.size()) {
        const auto c = static_cast<unsigned char>(delta[at++]);
        const char* from = nullptr;
        std::size_t length = 0;
        if ((c & 0x80) == 0) {
            // A zero is reserved.
            if (c == 0 || c > delta.size() - at) return false;
            from = delta.data() + at;
            length = c;
            at += c;
        } else {
            std::size_t fields[2] = {0, 0};
            for (unsigned bit = 0; bit < 7; ++bit) {
                if ((c & (1u << bit)) == 0) continue;
                if (at >= delta.size()) return false;
                const std::size_t byte = static_cast<unsigned char>(delta[at++]);
                fields[bit < 4 ? 0 : 1] |= byte << (8 * (bit < 4 ? bit : bit - 4));
            }
            const std::size_t offset = fields[0];
            length = fields[1] == 0 ? 0x10000 : fields[1];
            if (offset > base.size() || length > base.size() - offset) return false;
            from = base.data() + offset;
        }
        // One call for both kinds of piece, so that a copy stays the library's: given the bound
        // of a delta's own bytes (127), the compiler copies them with a string instruction, which
        // takes longer on pieces this short.
        if (!piece(from, length)) return false;
    }
    return true;
}

// Up to this size, the object a delta makes is given its memory on the delta's claim alone and
// its instructions are checked as they are applied (reading them through first would cost about
// as much again on the small objects most deltas make); past it they are read through first, so
// that no large size is asked for unless they make it in full.
inline constexpr std::size_t CLAIMED_ROOM = std::size_t{1} << 20;

// Whether the instructions from `at` on make exactly `size` bytes of `base`.
inline bool makes(std::string_view base, std::string_view delta, std::size_t at, std::size_t size) {
    std::size_t counted = 0;
    const bool whole = each_piece(base, delta, at, [&](const char*, std::size_t length) {
        if (length > size - counted) return false;
        counted += length;
        return true;
    });
    return whole && counted == size;
}

// The size of the object the delta claims to make of `base` (past CLAIMED_ROOM only once its
// instructions are found to make it), `at` told where its instructions start; none where the
// delta does not fit its base or its sizes, or declares more than `max_size` bytes. Up to
// CLAIMED_ROOM the caller checks the instructions as it applies them.
inline std::optional<std::size_t> claimed_size(std::string_view base, std::string_view delta,
                                               std::size_t max_size, std::size_t& at) {
    at = 0;
    const auto base_size = delta_size(delta, at);
    const auto size = delta_size(delta, at);
    if (!base_size || !size || *base_size != base.size() || *size > max_size ||
        (*size > CLAIMED_ROOM && !makes(base, delta, at, *size))) {
        return std::nullopt;
    }
    return size;
}

// The object the delta makes of `base`, written into the memory `allocate` gives for its
// claimed size (claimed_size); none where that finds none, the instructions do not make it, or
// `allocate` gives nothing.
template <class Allocate>
std::optional<std::string_view> applied(std::string_view base, std::string_view delta,
                                        std::size_t max_size, const Allocate& allocate) {
    std::size_t at = 0;
    const auto size = claimed_size(base, delta, max_size, at);
    if (!size) return std::nullopt;
    char* const out = allocate(*size);
    if (out == nullptr) return std::nullopt;
    std::size_t filled = 0;
    const bool whole = each_piece(base, delta, at, [&](const char* from, std::size_t length) {
        if (length > *size - filled) return false;
        std::memcpy(out + filled, from, length);
        filled += length;
        return true;
    });
    if (!whole || filled != *size) return std::nullopt;
    return std::string_view(out, filled);
}

}  // namespace tarvic::git::pack_delta
