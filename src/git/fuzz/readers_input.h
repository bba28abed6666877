// The bodies of the fuzz targets of the readers of git's files (the index with its extensions,
// the cache tree, the pack index, the pack's entries and deltas), shared with the test that
// replays their corpora. Each takes any bytes and returns an empty text, or what broke.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/diff/cache_tree.h"
#include "git/diff/index_file.h"
#include "git/diff/index_form.h"
#include "git/diff/packed_blobs.h"
#include "git/objects/mapped_file.h"
#include "git/objects/sha1.h"

namespace tarvic::git::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// What a cache tree read must hold: folders named as a tree names its entries, none counting
// more entries than allowed.
inline std::string check_cache_tree(const diff::CacheTree& tree, std::size_t entries) {
    const auto& folders = tree.folders();
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const auto& folder = folders[k];
        if (k == 0 ? !folder.name.empty()
                   : folder.parent >= k || folder.name.find('/') != std::string_view::npos ||
                         !diff::is_safe_entry_path(folder.name)) {
            return "unsafe folder: " + std::string(folder.name);
        }
        if (folder.cached && folder.cached->entries > entries) {
            return "a folder counts more entries than allowed";
        }
    }
    return {};
}

// What the index's form is found to be holds: an extension readers must know, named as the bytes
// hold it, or a checksum the bytes do not end with; and none in an index the full reader reads.
inline std::string check_index_form(std::string_view bytes, bool read) {
    const auto found = diff::unreadable_form(bytes);
    if (!found) return {};
    if (read) return "an index that reads found unreadable";
    if (found->form == diff::UnreadableForm::UnknownExtension &&
        (found->extension.size() != 4 || !diff::is_mandatory_extension(found->extension) ||
         bytes.find(found->extension) == std::string_view::npos)) {
        return "an extension named that the index does not hold";
    }
    if (found->form == diff::UnreadableForm::Checksum && diff::index_checksum_matches(bytes)) {
        return "a checksum that matches found wrong";
    }
    return {};
}

// The input as an index file, and again with the checksum it should end with appended (which
// no mutation finds on its own): what reads holds paths inside its bytes that stay inside the
// working directory (also those of the entries not compared with their files), as many entries as
// it claims, and the checksum of its bytes.
inline std::string run_index_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = text_of(data, size);
    const auto sum = sha1(input);
    const std::string sealed = std::string(input) + std::string(sum.begin(), sum.end());
    for (const std::string& bytes : {std::string(input), sealed}) {
        const auto index = diff::parse_index_file(bytes);
        std::string broken = check_index_form(bytes, index != nullptr);
        if (!broken.empty()) return broken;
        if (!index) continue;
        const std::string_view held = index->bytes;
        const diff::CheckInput& read = index->input;
        if (read.files.size() + read.settings.other_paths.size() != index->entries) {
            return "entries lost";
        }
        if (index->uncompared.size() > index->entries) return "more entries than it holds";
        for (const std::vector<diff::TrackedFile>* files :
             {&read.files, &std::as_const(index->uncompared)}) {
            for (const diff::TrackedFile& file : *files) {
                if (file.path.data() < held.data() ||
                    file.path.data() + file.path.size() > held.data() + held.size()) {
                    return "a path outside the bytes read";
                }
                if (!diff::is_safe_entry_path(file.path))
                    return "unsafe path: " + std::string(file.path);
            }
        }
        for (const std::string& path : read.settings.other_paths) {
            if (!diff::is_safe_entry_path(path)) return "unsafe path: " + path;
        }
        if (index->cache_tree) {
            std::string broken = check_cache_tree(*index->cache_tree, index->entries);
            if (!broken.empty()) return broken;
        }
        const auto expected = sha1(held.substr(0, held.size() - OBJECT_ID_SIZE));
        if (!std::equal(expected.begin(), expected.end(), index->checksum.bytes.begin())) {
            return "a checksum that is not the bytes'";
        }
    }
    return {};
}

// The first two bytes: how many entries the index holds; the rest: the extension's data.
inline std::string run_cache_tree_input(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    const std::size_t entries = std::size_t{data[0]} << 8 | data[1];
    const auto tree = diff::parse_cache_tree(text_of(data + 2, size - 2), entries);
    return tree ? check_cache_tree(*tree, entries) : std::string();
}

// Every blob read is the blob of the id asked for.
inline std::string check_reads(diff::PackedBlobs& packed, const std::vector<ObjectId>& ids) {
    for (const ObjectId& id : ids) {
        const auto blob = packed.read(id);
        if (blob != nullptr && blob_id(*blob) != id) return "another object's bytes read for an id";
    }
    return {};
}

inline std::string big_endian_bytes(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A pack index of version 2 listing `objects` (id, offset) for a pack whose checksum is `pack_sum`.
inline std::string pack_index(std::vector<std::pair<ObjectId, std::uint32_t>> objects,
                              std::string_view pack_sum) {
    std::sort(objects.begin(), objects.end(),
              [](const auto& a, const auto& b) { return a.first.bytes < b.first.bytes; });
    std::string index("\377tOc\0\0\0\2", 8);
    for (unsigned first = 0; first < 256; ++first) {
        const auto below = std::count_if(objects.begin(), objects.end(), [&](const auto& one) {
            return one.first.bytes[0] <= first;
        });
        index += big_endian_bytes(static_cast<std::uint32_t>(below));
    }
    for (const auto& one : objects) index.append(one.first.bytes.begin(), one.first.bytes.end());
    index.append(4 * objects.size(), '\0');
    for (const auto& one : objects) index += big_endian_bytes(one.second);
    return index + std::string(pack_sum) + std::string(OBJECT_ID_SIZE, '\0');
}

// The input as a pack index, of a pack made for it: its count and checksum those the index
// claims, holding the blob "hello\n" at offset 12. The ids the index lists are read, and the
// blob's.
inline std::string run_pack_index_input(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t IDS_AT = 8 + 256 * 4;
    const std::string_view index = text_of(data, size);
    const std::uint32_t count = size >= IDS_AT ? big_endian32(data + IDS_AT - 4) : 0;
    // The blob, as a stored deflate block after its entry header.
    const std::string blob("\x36\x78\x01\x01\x06\x00\xf9\xffhello\n\x08\x4b\x02\x1f", 19);
    std::string pack = "PACK" + big_endian_bytes(2) + big_endian_bytes(count) + blob;
    pack += size >= 2 * OBJECT_ID_SIZE
                ? std::string(index.substr(size - 2 * OBJECT_ID_SIZE, OBJECT_ID_SIZE))
                : std::string(OBJECT_ID_SIZE, '\0');
    std::vector<ObjectId> ids = {blob_id("hello\n")};
    for (std::size_t k = 0; k < 64 && IDS_AT + (k + 1) * OBJECT_ID_SIZE <= size; ++k) {
        ObjectId id;
        std::memcpy(id.bytes.data(), data + IDS_AT + k * OBJECT_ID_SIZE, OBJECT_ID_SIZE);
        ids.push_back(id);
    }
    diff::PackedBlobs packed{std::string(index), std::move(pack)};
    return check_reads(packed, ids);
}

// The input as a pack's entries: a first byte telling how many objects (1 to 8), then for each
// its offset in the pack (two bytes) and its id, then the pack's bytes after its header. The
// objects are read twice (the second time through what the first kept), in both orders.
inline std::string run_pack_entry_input(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return {};
    const std::size_t count = 1 + data[0] % 8;
    constexpr std::size_t PER_OBJECT = 2 + OBJECT_ID_SIZE;
    if (size < 1 + count * PER_OBJECT) return {};
    std::vector<std::pair<ObjectId, std::uint32_t>> objects;
    std::vector<ObjectId> ids;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* at = data + 1 + k * PER_OBJECT;
        ObjectId id;
        std::memcpy(id.bytes.data(), at + 2, OBJECT_ID_SIZE);
        objects.emplace_back(id, static_cast<std::uint32_t>(at[0] << 8 | at[1]));
        ids.push_back(id);
    }
    const std::string_view entries =
        text_of(data + 1 + count * PER_OBJECT, size - 1 - count * PER_OBJECT);
    const std::string pack_sum(OBJECT_ID_SIZE, '\x5a');
    std::string pack = "PACK" + big_endian_bytes(2) +
                       big_endian_bytes(static_cast<std::uint32_t>(count)) + std::string(entries) +
                       pack_sum;
    diff::PackedBlobs packed(pack_index(std::move(objects), pack_sum), std::move(pack));
    std::string broken = check_reads(packed, ids);
    std::reverse(ids.begin(), ids.end());
    if (broken.empty()) broken = check_reads(packed, ids);
    return broken;
}

}  // namespace tarvic::git::fuzz
