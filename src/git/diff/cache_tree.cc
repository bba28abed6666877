// Reading the cache tree: folders depth first, each its name, its entry and subtree counts in
// decimal, and its tree id where its entry count is not -1 (a folder changed since).
#include "git/diff/cache_tree.h"

#include <cassert>
#include <charconv>
#include <cstring>
#include <functional>

#include "git/diff/index_file.h"
#include "git/objects/sha1.h"

namespace tarvic::git::diff {
namespace {

// Deeper folders than this are taken for a damaged extension rather than followed.
constexpr int MAX_DEPTH = 1024;

// The decimal number at `at` up to `end`, which is stepped over.
std::optional<long> number(std::string_view data, std::size_t& at, char end) {
    // Steps past the number only when it is well formed: the digits must reach exactly to `end`,
    // so "12 " gives 12, while "1x ", an empty number or one too large for a long gives none and
    // leaves `at` alone.
    const std::size_t stop = data.find(end, at);
    if (stop == std::string_view::npos) return std::nullopt;
    long value = 0;
    const auto [last, error] = std::from_chars(data.data() + at, data.data() + stop, value);
    if (error != std::errc() || last != data.data() + stop) return std::nullopt;
    at = stop + 1;
    return value;
}

}  // namespace

std::size_t CacheTree::KeyHash::operator()(const Key& key) const {
    // Folder numbers are small and close together; the multiplication spreads them over the whole
    // word, so that the same name below different parents hashes apart.
    return std::hash<std::string_view>()(key.name) ^
           (std::size_t{key.parent} * 0x9e3779b97f4a7c15u);
}

std::uint32_t CacheTree::folder(std::uint32_t parent, std::string_view name) {
    // A new folder's number is its place in m_folders, so the map entry and the push below must
    // stay in step. A name already known below this parent keeps its number.
    const auto next = static_cast<std::uint32_t>(m_folders.size());
    const auto [found, added] = m_children.try_emplace(Key{parent, name}, next);
    if (added) m_folders.push_back(Folder{parent, name, std::nullopt});
    return found->second;
}

void CacheTree::set(std::uint32_t folder, const CachedTree& cached) {
    // m_known counts folders with a tree, so setting one twice must count once.
    if (!m_folders[folder].cached) ++m_known;
    m_folders[folder].cached = cached;
}

const CachedTree* CacheTree::find(std::string_view path) const {
    if (m_folders.empty()) return nullptr;
    // Folder 0 is the top. For "a/b" this looks up "a" below 0, then "b" below the folder found;
    // the last name has no slash and is taken whole.
    std::uint32_t at = 0;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const auto child = m_children.find(Key{at, path.substr(0, slash)});
        if (child == m_children.end()) return nullptr;
        at = child->second;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    const auto& cached = m_folders[at].cached;
    return cached ? &*cached : nullptr;
}

const CachedTree& CacheTree::at(std::string_view path) const {
    const CachedTree* cached = find(path);
    assert(cached != nullptr);
    return *cached;
}

bool CacheTree::read_folder(std::size_t& at, std::optional<std::uint32_t> parent, int depth,
                            std::size_t limit) {
    // Read from the tree's own copy, not the caller's bytes, because the names kept in the folders
    // point into it.
    const std::string_view data = *m_bytes;
    const std::size_t nul = data.find('\0', at);
    if (nul == std::string_view::npos || depth > MAX_DEPTH) return false;
    const std::string_view name = data.substr(at, nul - at);
    // The top folder has no name; the others are single entries of a tree.
    if (!parent ? !name.empty()
                : name.find('/') != std::string_view::npos || !is_safe_entry_path(name)) {
        return false;
    }
    // The top folder is the first one added, so it gets number 0 and is its own parent.
    const std::uint32_t self = folder(parent.value_or(0), name);
    at = nul + 1;
    const auto entries = number(data, at, ' ');
    const auto subtrees = number(data, at, '\n');
    // The sign is tested before the cast, which would turn -1 into a huge count and refuse a
    // folder that is merely out of date.
    if (!entries || !subtrees || *entries < -1 || *subtrees < 0 ||
        (*entries >= 0 && static_cast<unsigned long>(*entries) > limit)) {
        return false;
    }
    // A count of -1 is followed by no id. The folder is still kept, without a tree, because its
    // subfolders may have theirs.
    if (*entries >= 0) {
        // `at` is never past the end here, so the subtraction cannot wrap.
        if (data.size() - at < OBJECT_ID_SIZE) return false;
        CachedTree cached;
        cached.entries = static_cast<std::size_t>(*entries);
        std::memcpy(cached.id.bytes.data(), data.data() + at, OBJECT_ID_SIZE);
        at += OBJECT_ID_SIZE;
        set(self, cached);
    }
    // Subfolders follow directly, each moving `at` past itself. A count larger than what is there
    // fails at the first one missing.
    for (long k = 0; k < *subtrees; ++k) {
        if (!read_folder(at, self, depth + 1, limit)) return false;
    }
    return true;
}

namespace {

// A tree's entry as the tree object writes it: its mode in octal, its name, its id.
void add_tree_entry(std::string& tree, std::string_view mode, std::string_view name,
                    const ObjectId& id) {
    tree.append(mode).append(1, ' ').append(name).append(1, '\0');
    tree.append(reinterpret_cast<const char*>(id.bytes.data()), OBJECT_ID_SIZE);
}

std::string_view mode_text(std::uint32_t mode) {
    switch (mode) {
        case 0100755:
            return "100755";
        case 0120000:
            return "120000";
        case 0160000:
            return "160000";
        default:
            return "100644";
    }
}

ObjectId tree_id(std::string_view tree) {
    Sha1 hash;
    // Git's object id covers a header before the content: the type, the size in decimal and a zero
    // byte. That byte is passed with its length, since a plain "\0" would be an empty string.
    hash.update("tree " + std::to_string(tree.size()));
    hash.update(std::string_view("\0", 1));
    hash.update(tree);
    const auto sum = hash.finish();
    ObjectId id;
    std::memcpy(id.bytes.data(), sum.data(), OBJECT_ID_SIZE);
    return id;
}

}  // namespace

std::optional<ObjectId> CacheTree::matched(const std::vector<TreeEntry>& entries, std::size_t& at,
                                           std::size_t prefix, std::optional<std::uint32_t> folder,
                                           int depth) {
    // There must be an entry at `at`; its first `prefix` bytes name the folder, and the run of
    // entries sharing them is its content.
    const std::string_view path = entries[at].path.substr(0, prefix);
    // The index's order is already the order of a tree's entries, which sorts a folder as if its
    // name ended in a slash: "a.txt" comes before "a/x" in both. So nothing is sorted here.
    std::string tree;
    bool whole = true;
    while (at < entries.size() && entries[at].path.starts_with(path)) {
        const TreeEntry& entry = entries[at];
        const std::string_view rest = entry.path.substr(prefix);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            // An entry no tree can hold spoils this folder's tree, but the loop goes on: the
            // entries must still be stepped past and the subfolders checked.
            whole = whole && entry.in_tree;
            if (entry.in_tree) add_tree_entry(tree, mode_text(entry.mode), rest, entry.id);
            ++at;
            continue;
        }
        const std::string_view name = rest.substr(0, slash);
        if (depth >= MAX_DEPTH) {
            // Too deep for any folder the cache tree knows: passed over, making no tree.
            const std::string_view below = entry.path.substr(0, prefix + slash + 1);
            while (at < entries.size() && entries[at].path.starts_with(below)) ++at;
            whole = false;
            continue;
        }
        // A folder the cache tree does not know is still worked out, because its id is part of its
        // parent's tree.
        std::optional<std::uint32_t> child;
        if (folder) {
            const auto found = m_children.find(Key{*folder, name});
            if (found != m_children.end()) child = found->second;
        }
        // The entry at `at` lies in that subfolder, so each call steps past at least one entry and
        // the loop ends. A subfolder without a tree leaves this folder without one too.
        const auto id = matched(entries, at, prefix + slash + 1, child, depth + 1);
        whole = whole && id.has_value();
        if (id) add_tree_entry(tree, "40000", name, *id);
    }
    const std::optional<ObjectId> id = whole ? std::optional(tree_id(tree)) : std::nullopt;
    // Only the tree is dropped. The folder itself stays, since its number is used by the map and
    // by its subfolders.
    if (folder && m_folders[*folder].cached && (!id || *id != m_folders[*folder].cached->id)) {
        m_folders[*folder].cached.reset();
        --m_known;
    }
    return id;
}

void CacheTree::keep_matching(const std::vector<TreeEntry>& entries) {
    if (m_folders.empty()) return;
    std::size_t at = 0;
    // `matched` reads an entry at once, so an empty index is handled apart: the one tree it can
    // make at the top is the empty tree.
    if (entries.empty()) {
        if (m_folders[0].cached && m_folders[0].cached->id != tree_id({})) {
            m_folders[0].cached.reset();
            --m_known;
        }
        return;
    }
    (void)matched(entries, at, 0, 0, 0);
}

std::optional<CacheTree> parse_cache_tree(std::string_view data, std::size_t entries) {
    CacheTree tree;
    // The names are kept where the extension's bytes are, copied once.
    tree.m_bytes = std::make_shared<const std::string>(data);
    std::size_t at = 0;
    // Bytes left over after the top folder refuse the whole extension, as does any folder that
    // cannot be read; no partly read tree is returned.
    if (!tree.read_folder(at, std::nullopt, 0, entries) || at != tree.m_bytes->size()) {
        return std::nullopt;
    }
    return tree;
}

}  // namespace tarvic::git::diff
