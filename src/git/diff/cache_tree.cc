// Reading the cache tree: folders depth first, each its name, its entry and subtree counts in
// decimal, and its tree id where its entry count is not -1 (a folder changed since).
#include "git/diff/cache_tree.h"

#include <charconv>
#include <cstring>

#include "git/diff/index_file.h"

namespace tarvic::git::diff {
namespace {

// Deeper folders than this are taken for a damaged extension rather than followed.
constexpr int MAX_DEPTH = 1024;

// The decimal number at `at` up to `end`, which is stepped over.
std::optional<long> number(std::string_view data, std::size_t& at, char end) {
    const std::size_t stop = data.find(end, at);
    if (stop == std::string_view::npos) return std::nullopt;
    long value = 0;
    const auto [last, error] = std::from_chars(data.data() + at, data.data() + stop, value);
    if (error != std::errc() || last != data.data() + stop) return std::nullopt;
    at = stop + 1;
    return value;
}

// The folder at `at`, below the folder `parent` (none for the top), with the folders below it;
// no folder counts more than `limit` entries.
bool parse_folder(std::string_view data, std::size_t& at, const std::string* parent, int depth,
                  std::size_t limit, CacheTree& out) {
    const std::size_t nul = data.find('\0', at);
    if (nul == std::string_view::npos || depth > MAX_DEPTH) return false;
    const std::string_view name = data.substr(at, nul - at);
    // The top folder has no name; the others are single entries of a tree.
    if (parent == nullptr ? !name.empty()
                          : name.find('/') != std::string_view::npos || !is_safe_entry_path(name)) {
        return false;
    }
    std::string path = parent == nullptr || parent->empty() ? std::string(name)
                                                            : *parent + "/" + std::string(name);
    at = nul + 1;
    const auto entries = number(data, at, ' ');
    const auto subtrees = number(data, at, '\n');
    if (!entries || !subtrees || *entries < -1 || *subtrees < 0 ||
        (*entries >= 0 && static_cast<unsigned long>(*entries) > limit)) {
        return false;
    }
    if (*entries >= 0) {
        if (data.size() - at < OBJECT_ID_SIZE) return false;
        CachedTree cached;
        cached.entries = static_cast<std::size_t>(*entries);
        std::memcpy(cached.id.bytes.data(), data.data() + at, OBJECT_ID_SIZE);
        at += OBJECT_ID_SIZE;
        out.insert_or_assign(path, cached);
    }
    for (long k = 0; k < *subtrees; ++k) {
        if (!parse_folder(data, at, &path, depth + 1, limit, out)) return false;
    }
    return true;
}

}  // namespace

std::optional<CacheTree> parse_cache_tree(std::string_view data, std::size_t entries) {
    CacheTree tree;
    std::size_t at = 0;
    if (!parse_folder(data, at, nullptr, 0, entries, tree) || at != data.size()) {
        return std::nullopt;
    }
    return tree;
}

}  // namespace tarvic::git::diff
