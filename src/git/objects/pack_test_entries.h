// Deltas made in the tests of the pack readers and of the pack writer, as git writes them, and
// packs written by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "git/fetch/pack_writer.h"
#include "git/handles.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/sha1.h"
#include "git/test_repo.h"

namespace tarvic::git::testing {

// Bytes no compression makes smaller, the same on every run.
inline std::string random_bytes(std::size_t size) {
    std::mt19937_64 numbers(97);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = numbers();
        std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, size - at));
    }
    return bytes;
}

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

// A copy of `length` bytes (1 to 2^24 - 1) from `offset` of the base, every field byte written.
inline std::string delta_copy(std::uint32_t offset, std::uint32_t length) {
    std::string out(1, static_cast<char>(0xff));
    for (int k = 0; k < 4; ++k) out += static_cast<char>((offset >> (8 * k)) & 0xff);
    for (int k = 0; k < 3; ++k) out += static_cast<char>((length >> (8 * k)) & 0xff);
    return out;
}

// Copies of bytes [from, to) of the base, a mebibyte at a time.
inline std::string delta_copies(std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t PIECE = std::uint64_t{1} << 20;
    std::string out;
    for (std::uint64_t at = from; at < to; at += PIECE) {
        out += delta_copy(static_cast<std::uint32_t>(at),
                          static_cast<std::uint32_t>(std::min(PIECE, to - at)));
    }
    return out;
}

// A delta on a base of `base_size` bytes that makes it again with the bytes from `at` on
// replaced by `text` (fewer than 128 bytes, ending inside the base).
inline std::string replacing_delta(std::uint64_t base_size, std::uint64_t at,
                                   const std::string& text) {
    return delta_size(base_size) + delta_size(base_size) + delta_copies(0, at) +
           static_cast<char>(text.size()) + text + delta_copies(at + text.size(), base_size);
}

// The entry of the delta `delta` on the entry `distance` bytes before it: its header, the
// distance as git writes it (seven bits a byte, most significant first, each byte but the last
// counting one more), and the delta deflated.
inline std::string offset_delta_entry(std::uint64_t distance, const std::string& delta) {
    std::string back(1, static_cast<char>(distance & 0x7f));
    while ((distance >>= 7) != 0) {
        --distance;
        back.insert(back.begin(), static_cast<char>(0x80 | (distance & 0x7f)));
    }
    return pack_entry_header(6, delta.size()) + back + deflated(delta);
}

// An entry of a pack written by hand: the id its index lists it under, its bytes (header and
// data), and the offset the index names where that is not where it lies.
struct HandEntry {
    ObjectId id;
    std::string bytes;
    std::optional<std::uint64_t> listed_at = std::nullopt;
};

inline std::string big_endian(std::uint64_t value, int bytes) {
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(value >> shift));
    }
    return out;
}

// The objects folder `objects` holding one pack of `entries` and an index of version 2 listing
// them (an offset past 31 bits in its table of large offsets).
inline void write_hand_pack(const std::filesystem::path& objects, std::vector<HandEntry> entries) {
    std::string pack = std::string("PACK\0\0\0\2", 8) + big_endian(entries.size(), 4);
    for (HandEntry& entry : entries) {
        if (!entry.listed_at) entry.listed_at = pack.size();
        pack += entry.bytes;
    }
    const auto sum = sha1(pack);
    pack.append(sum.begin(), sum.end());
    std::sort(entries.begin(), entries.end(),
              [](const HandEntry& a, const HandEntry& b) { return a.id.bytes < b.id.bytes; });
    std::string index("\377tOc\0\0\0\2", 8);
    for (int first = 0; first < 256; ++first) {
        index += big_endian(
            std::count_if(entries.begin(), entries.end(),
                          [&](const HandEntry& entry) { return entry.id.bytes[0] <= first; }),
            4);
    }
    std::string offsets, large;
    for (const HandEntry& entry : entries) {
        index.append(entry.id.bytes.begin(), entry.id.bytes.end());
        const bool past_31_bits = *entry.listed_at >= 0x80000000u;
        offsets +=
            big_endian(past_31_bits ? 0x80000000u | (large.size() / 8) : *entry.listed_at, 4);
        if (past_31_bits) large += big_endian(*entry.listed_at, 8);
    }
    index += std::string(4 * entries.size(), '\0') + offsets + large;
    index.append(sum.begin(), sum.end());
    index += std::string(20, '\0');
    std::filesystem::create_directories(objects / "pack");
    Sandbox::write_file(objects / "pack" / "pack-hand.pack", pack);
    Sandbox::write_file(objects / "pack" / "pack-hand.idx", index);
}

}  // namespace tarvic::git::testing
