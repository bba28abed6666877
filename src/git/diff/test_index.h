// Index files written again as git would not write them, their checksum made again so that they
// still read: an entry's fields changed, entries swapped or repeated. For the tests that compare
// the answers given through the index file with libgit2's.
#pragma once

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "git/handles.h"
#include "git/objects/sha1.h"
#include "git/repo.h"

namespace tarvic::git::testing {

// A repository with libgit2's index of it.
struct Loaded {
    Repository repository;
    IndexPtr index;
};

inline Loaded load_index(const std::filesystem::path& dir) {
    Repository repository = std::move(repo::open(dir)).value();
    git_index* raw = nullptr;
    EXPECT_EQ(git_repository_index(&raw, repository.get()), 0);
    return {std::move(repository), IndexPtr(raw)};
}

// A version 2 index's parts: its header, each entry's bytes (fixed part, path, padding) and what
// follows the entries (extensions), without the checksum.
struct IndexParts {
    std::string header;
    std::vector<std::string> entries;
    std::string rest;
};

inline std::uint32_t index_field(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

inline void set_index_field(char* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<char>(value >> (24 - 8 * k));
}

// The entry's path (after its 62 bytes of fixed fields).
inline std::string index_entry_path(const std::string& entry) {
    return entry.substr(62, entry.find('\0', 62) - 62);
}

// The entry with its path replaced by `path` (its name length and padding made for it), left where
// it stands among the others.
inline std::string with_entry_path(const std::string& entry, const std::string& path) {
    std::string out = entry.substr(0, 62) + path;
    out.resize((out.size() + 8) & ~std::size_t{7}, '\0');
    const auto flags = static_cast<std::uint16_t>(
        (static_cast<unsigned char>(out[60]) << 8 | static_cast<unsigned char>(out[61])) & 0xf000);
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), 0xfff));
    out[60] = static_cast<char>((flags | length) >> 8);
    out[61] = static_cast<char>(length & 0xff);
    return out;
}

// Rewrites the index of the repository `dir` with `edit` applied to its parts, the entry count and
// the checksum made for what it then holds.
inline void rewrite_index(const std::filesystem::path& dir,
                          const std::function<void(IndexParts&)>& edit) {
    const std::filesystem::path file = dir / ".git/index";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    IndexParts parts{bytes.substr(0, 12), {}, {}};
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < index_field(bytes.data() + 8); ++i) {
        const std::size_t nul = bytes.find('\0', at + 62);
        const std::size_t size = (nul - at + 8) & ~std::size_t{7};
        parts.entries.push_back(bytes.substr(at, size));
        at += size;
    }
    parts.rest = bytes.substr(at, bytes.size() - OBJECT_ID_SIZE - at);
    edit(parts);
    set_index_field(parts.header.data() + 8, static_cast<std::uint32_t>(parts.entries.size()));
    std::string out = parts.header;
    for (const std::string& entry : parts.entries) out += entry;
    out += parts.rest;
    const auto sum = sha1(out);
    out.append(sum.begin(), sum.end());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
}

// Rewrites the index with the entry of `path` changed by `change` (given the entry's first byte);
// whether there was one.
inline bool change_index_entry(const std::filesystem::path& dir, const std::string& path,
                               const std::function<void(char*)>& change) {
    bool found = false;
    rewrite_index(dir, [&](IndexParts& parts) {
        for (std::string& entry : parts.entries) {
            if (index_entry_path(entry) != path) continue;
            change(entry.data());
            found = true;
        }
    });
    return found;
}

}  // namespace tarvic::git::testing
