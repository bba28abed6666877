// Packs made in the tests of received packs: entries added one by one (deltas on a base at any
// distance or named by id), a file's versions in a chain of deltas with a second delta on each
// level, and a delta that claims more than any machine holds.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "git/fetch/pack_index_file.h"
#include "git/fetch/pack_writer.h"
#include "git/handles.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/pack_test_entries.h"
#include "git/objects/sha1.h"

namespace tarvic::git::testing {

// A pack's entries as they are added, then the pack whole.
class PackBytes {
  public:
    // Each adds an entry and answers where it starts. An object stored whole (1-4 its type):
    std::uint64_t whole(int type, const std::string& content, int level = Z_BEST_SPEED) {
        return add(pack_entry_header(type, content.size()) + deflated(content, level));
    }
    // A delta on the entry at `base`:
    std::uint64_t delta_at(std::uint64_t base, const std::string& delta) {
        const std::uint64_t at = 12 + m_entries.size();
        std::uint64_t back = at - base;
        std::string distance(1, static_cast<char>(back & 0x7f));
        while ((back >>= 7) != 0) {
            distance.insert(distance.begin(), static_cast<char>(0x80 | (--back & 0x7f)));
        }
        return add(pack_entry_header(6, delta.size()) + distance + deflated(delta, Z_BEST_SPEED));
    }
    // A delta on the object `base`:
    std::uint64_t delta_on(const ObjectId& base, const std::string& delta) {
        return add(pack_entry_header(7, delta.size()) +
                   std::string(reinterpret_cast<const char*>(base.bytes.data()), OBJECT_ID_SIZE) +
                   deflated(delta, Z_BEST_SPEED));
    }

    // Where each entry starts and the CRC-32 of its bytes, in order.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& entries() const { return m_places; }

    // Its header, its entries and its checksum.
    std::string finish() const {
        std::string pack("PACK\0\0\0\2", 8);
        for (int shift = 24; shift >= 0; shift -= 8) pack += static_cast<char>(m_count >> shift);
        pack += m_entries;
        const auto sum = sha1(pack);
        return pack.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    }

  private:
    std::uint64_t add(const std::string& entry) {
        const std::uint64_t at = 12 + m_entries.size();
        m_entries += entry;
        ++m_count;
        m_places.emplace_back(
            at, static_cast<std::uint32_t>(
                    crc32_z(0, reinterpret_cast<const Bytef*>(entry.data()), entry.size())));
        return at;
    }

    std::string m_entries;
    std::uint32_t m_count = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_places;
};

// The instructions copying `length` bytes of a base from `offset`.
inline std::string copied(std::uint64_t offset, std::uint64_t length) {
    std::string out;
    while (length != 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(length, 0xffffff);
        std::string fields;
        unsigned char op = 0x80;
        for (unsigned byte = 0; byte < 7; ++byte) {
            const std::uint64_t value = byte < 4 ? offset >> (8 * byte) : piece >> (8 * (byte - 4));
            if ((value & 0xff) == 0) continue;
            op |= static_cast<unsigned char>(1u << byte);
            fields += static_cast<char>(value & 0xff);
        }
        out += static_cast<char>(op) + fields;
        offset += piece;
        length -= piece;
    }
    return out;
}

// A delta on a base of `size` bytes that makes it with `text` (fewer than 128 bytes) in place of
// its bytes at `at`.
inline std::string changed_at(std::uint64_t size, std::uint64_t at, const std::string& text) {
    return delta_size(size) + delta_size(size) + copied(0, at) + static_cast<char>(text.size()) +
           text + copied(at + text.size(), size - at - text.size());
}

// Bytes no compression makes smaller, the same for the same seed.
inline std::string noise(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 numbers(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = numbers();
        std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, size - at));
    }
    return bytes;
}

// A file of `size` random bytes in `levels` versions after its first, each a delta on the one
// before with 7 bytes changed, and beside each a side version, the one before with 7 other bytes
// changed, a delta on it too on which nothing is made: a chain that branches at each level.
struct BranchingChain {
    enum class Order { NextFirst, SideFirst };

    std::string pack;
    // Its objects, in the order of its entries.
    std::vector<IndexedObject> objects;
    // The ids of the versions, the first stored whole; of the side versions, from the first
    // level's.
    std::vector<ObjectId> versions;
    std::vector<ObjectId> sides;

    // Its deltas naming their bases by offset (else by id), those of a level in `order`.
    BranchingChain(std::size_t size, int levels, Order order, bool by_offset) {
        std::mt19937_64 numbers(size + static_cast<std::size_t>(levels));
        std::string version = noise(size, numbers());
        PackBytes bytes;
        std::uint64_t base = bytes.whole(3, version);
        versions.push_back(blob_id(version));
        std::vector<ObjectId> ids = {versions.back()};
        for (int level = 1; level <= levels; ++level) {
            std::uint64_t next = 0;
            std::size_t next_place = 0;
            std::pair<std::size_t, std::string> changed;
            for (const bool side : {order == Order::SideFirst, order != Order::SideFirst}) {
                const std::size_t at = numbers() % (size - 7);
                std::string text = (side ? "S" : "V") + std::to_string(1000000 + level);
                text.resize(7);
                const std::string delta = changed_at(size, at, text);
                const std::uint64_t written = by_offset ? bytes.delta_at(base, delta)
                                                        : bytes.delta_on(versions.back(), delta);
                if (side) {
                    ObjectHash made("blob", size);
                    made.update(std::string_view(version).substr(0, at));
                    made.update(text);
                    made.update(std::string_view(version).substr(at + text.size()));
                    sides.push_back(made.finish());
                    ids.push_back(sides.back());
                } else {
                    next = written;
                    next_place = ids.size();
                    ids.emplace_back();
                    changed = {at, text};
                }
            }
            base = next;
            version.replace(changed.first, changed.second.size(), changed.second);
            versions.push_back(blob_id(version));
            ids[next_place] = versions.back();
        }
        pack = bytes.finish();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            objects.push_back({ids[i], bytes.entries()[i].second, bytes.entries()[i].first});
        }
    }
};

// A blob of 16 MiB of zeros and a delta on it that copies it 65,536 times: an object of 1 TiB
// claimed in a pack of a few kibibytes.
struct HugeClaim {
    std::string pack;
    // Its objects, in the order of its entries: the claimed object given an id of its own (no
    // machine could hash it).
    std::vector<IndexedObject> objects;

    HugeClaim() {
        constexpr std::uint64_t BASE = std::uint64_t{16} << 20;
        constexpr std::uint64_t PIECE = std::uint64_t{8} << 20;
        constexpr std::uint64_t CLAIMED = std::uint64_t{1} << 40;
        std::string delta = delta_size(BASE) + delta_size(CLAIMED);
        const std::string piece = copied(0, PIECE);
        for (std::uint64_t made = 0; made < CLAIMED; made += PIECE) delta += piece;
        PackBytes bytes;
        const std::string zeros(BASE, '\0');
        bytes.delta_at(bytes.whole(3, zeros, Z_BEST_COMPRESSION), delta);
        pack = bytes.finish();
        const ObjectId ids[] = {blob_id(zeros), object_id("blob", "stands for 1 TiB")};
        for (std::size_t i = 0; i < 2; ++i) {
            objects.push_back({ids[i], bytes.entries()[i].second, bytes.entries()[i].first});
        }
    }
};

}  // namespace tarvic::git::testing
