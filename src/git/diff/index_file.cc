// Reading the index file: the header, the entries (62 bytes of stat data, id and flags, two more
// bytes of flags in version 3, then the NUL-ended path padded to eight bytes), the extensions
// (four letters, a size, the data) and the SHA-1 of all of it at the end.
#include "git/diff/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "git/objects/mapped_file.h"
#include "git/objects/sha1.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::diff {
namespace {

constexpr std::uint16_t ASSUME_UNCHANGED = 0x8000;
constexpr std::uint16_t STAGE_MASK = 0x3000;
constexpr std::uint16_t NAME_MASK = 0x0fff;
constexpr std::uint16_t INTENT_TO_ADD = 0x2000;
constexpr std::uint16_t SKIP_WORKTREE = 0x4000;
constexpr std::uint16_t KNOWN_EXTENDED = INTENT_TO_ADD | SKIP_WORKTREE;

constexpr std::uint32_t MODE_FILE = 0100644;
constexpr std::uint32_t MODE_EXECUTABLE = 0100755;
constexpr std::uint32_t MODE_LINK = 0120000;
constexpr std::uint32_t MODE_SUBMODULE = 0160000;

bool known_mode(std::uint32_t mode) {
    return mode == MODE_FILE || mode == MODE_EXECUTABLE || mode == MODE_LINK ||
           mode == MODE_SUBMODULE;
}

// One entry into the input: a regular tracked file, or one of the other paths (`other`); an
// attribute file's directory noted.
void add_entry(CheckInput& input, const TrackedFile& file, bool other) {
    const std::string_view path = file.path;
    if (path == ".gitattributes" || path.ends_with("/.gitattributes")) {
        const std::size_t slash = path.rfind('/');
        input.settings.attribute_directories.emplace(
            path.substr(0, slash == std::string_view::npos ? 0 : slash));
    }
    if (other) {
        input.settings.other_paths.emplace_back(path);
    } else {
        input.files.push_back(file);
    }
}

// The file of the entry at `entry`, whose path is `path`: its stat data and its blob's id.
TrackedFile tracked_file(const char* entry, std::string_view path) {
    TrackedFile file;
    file.path = path;
    std::memcpy(file.id.bytes.data(), entry + 40, OBJECT_ID_SIZE);
    file.ctime_seconds = static_cast<std::int32_t>(big_endian32(entry));
    file.ctime_nanoseconds = big_endian32(entry + 4);
    file.mtime_seconds = static_cast<std::int32_t>(big_endian32(entry + 8));
    file.mtime_nanoseconds = big_endian32(entry + 12);
    file.inode = big_endian32(entry + 20);
    file.mode = big_endian32(entry + 24);
    file.uid = big_endian32(entry + 28);
    file.gid = big_endian32(entry + 32);
    file.size = big_endian32(entry + 36);
    return file;
}

// The entries from `at` on into `index`, and as the trees hold them into `tree`; where they end,
// none where any is refused.
std::optional<std::size_t> read_entries(IndexFile& index, std::uint32_t version,
                                        std::uint32_t count, std::vector<TreeEntry>& tree) {
    const std::string_view bytes = index.bytes;
    const std::size_t end = bytes.size() - OBJECT_ID_SIZE;
    std::size_t at = INDEX_HEADER_SIZE;
    std::string_view previous;
    int previous_stage = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at > end || end - at < INDEX_SMALLEST_ENTRY) return std::nullopt;
        const char* entry = bytes.data() + at;
        const std::uint16_t flags = big_endian16(entry + 60);
        const bool extended = (flags & INDEX_EXTENDED_FLAG) != 0;
        if (extended && version < 3) return std::nullopt;
        const std::uint16_t more = extended ? big_endian16(entry + INDEX_ENTRY_FIXED) : 0;
        if ((more & ~KNOWN_EXTENDED) != 0) return std::nullopt;
        const std::size_t name_at = at + INDEX_ENTRY_FIXED + (extended ? 2 : 0);
        const std::size_t nul = bytes.find('\0', name_at);
        if (nul == std::string_view::npos || nul >= end) return std::nullopt;
        const std::string_view path = bytes.substr(name_at, nul - name_at);
        const std::size_t length = flags & NAME_MASK;
        if ((length < NAME_MASK && length != path.size()) ||
            (length == NAME_MASK && path.size() < NAME_MASK) || !is_safe_entry_path(path)) {
            return std::nullopt;
        }
        // In git's order: by path, then by stage; each (path, stage) once, and a path either
        // resolved (stage 0) or in conflict (stages 1-3), never both.
        const int stage = (flags & STAGE_MASK) >> 12;
        if (i > 0 && (path < previous ||
                      (path == previous && (stage <= previous_stage || previous_stage == 0)))) {
            return std::nullopt;
        }
        previous = path;
        previous_stage = stage;
        const TrackedFile file = tracked_file(entry, path);
        if (!known_mode(file.mode)) return std::nullopt;
        if ((flags & ASSUME_UNCHANGED) != 0 || (more & SKIP_WORKTREE) != 0) {
            index.uncompared.push_back(file);
        }
        tree.push_back({path, file.id, file.mode, stage == 0 && (more & INTENT_TO_ADD) == 0});
        add_entry(index.input, file,
                  stage != 0 || file.mode == MODE_SUBMODULE || (more & INTENT_TO_ADD) != 0);
        // Entries are padded with one to eight NULs to a multiple of eight bytes.
        at += (nul - at + 8) & ~std::size_t{7};
        if (at > end) return std::nullopt;
    }
    return at;
}

// The extensions from `at` to the checksum; false where one is refused: one that runs past the
// end, a cache tree that does not read, and any extension git requires its readers to know,
// which are the split and sparse indexes among others.
bool read_extensions(IndexFile& index, std::size_t at) {
    const auto extensions = read_index_extensions(index.bytes, at);
    if (!extensions) return false;
    for (const IndexExtension& extension : *extensions) {
        if (is_mandatory_extension(extension.name)) return false;
        if (extension.name == "TREE") {
            if (index.cache_tree) return false;
            index.cache_tree = parse_cache_tree(extension.data, index.entries);
            if (!index.cache_tree) return false;
        }
    }
    return true;
}

}  // namespace

bool is_safe_entry_path(std::string_view path) {
    if (path.empty()) return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part == ".git") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<IndexHeader> read_index_header(std::string_view bytes) {
    if (bytes.size() < INDEX_HEADER_SIZE + OBJECT_ID_SIZE || bytes.substr(0, 4) != "DIRC") {
        return std::nullopt;
    }
    return IndexHeader{big_endian32(bytes.data() + 4), big_endian32(bytes.data() + 8)};
}

bool index_has_room_for(std::string_view bytes, const IndexHeader& header) {
    return bytes.size() >= INDEX_HEADER_SIZE + OBJECT_ID_SIZE &&
           header.entries <=
               (bytes.size() - INDEX_HEADER_SIZE - OBJECT_ID_SIZE) / INDEX_SMALLEST_ENTRY;
}

bool index_checksum_matches(std::string_view bytes) {
    if (bytes.size() < OBJECT_ID_SIZE) return false;
    const auto sum = sha1(bytes.substr(0, bytes.size() - OBJECT_ID_SIZE));
    return std::memcmp(sum.data(), bytes.data() + bytes.size() - OBJECT_ID_SIZE, OBJECT_ID_SIZE) ==
           0;
}

std::optional<std::vector<IndexExtension>> read_index_extensions(std::string_view bytes,
                                                                 std::size_t at) {
    if (bytes.size() < OBJECT_ID_SIZE || at > bytes.size() - OBJECT_ID_SIZE) return std::nullopt;
    const std::size_t end = bytes.size() - OBJECT_ID_SIZE;
    std::vector<IndexExtension> extensions;
    while (at < end) {
        if (end - at < 8) return std::nullopt;
        const std::size_t size = big_endian32(bytes.data() + at + 4);
        if (size > end - at - 8) return std::nullopt;
        extensions.push_back({bytes.substr(at, 4), bytes.substr(at + 8, size)});
        at += 8 + size;
    }
    return extensions;
}

bool is_mandatory_extension(std::string_view name) {
    return name.empty() || name[0] < 'A' || name[0] > 'Z';
}

std::shared_ptr<IndexFile> parse_index_file(std::string bytes) {
    auto index = std::make_shared<IndexFile>();
    index->bytes = std::move(bytes);
    const std::string_view view = index->bytes;
    const auto header = read_index_header(view);
    if (!header || (header->version != 2 && header->version != 3)) return nullptr;
    if (!index_has_room_for(view, *header)) return nullptr;
    const std::uint32_t version = header->version;
    const std::uint32_t count = header->entries;
    if (!index_checksum_matches(view)) return nullptr;
    std::memcpy(index->checksum.bytes.data(), view.data() + view.size() - OBJECT_ID_SIZE,
                OBJECT_ID_SIZE);
    index->entries = count;
    index->input.files.reserve(count);
    std::vector<TreeEntry> tree;
    tree.reserve(count);
    const auto at = read_entries(*index, version, count, tree);
    if (!at || !read_extensions(*index, *at)) return nullptr;
    // Only the trees the entries make are taken from the cache tree.
    if (index->cache_tree) index->cache_tree->keep_matching(tree);
    return index;
}

std::shared_ptr<IndexFile> read_index_file(const std::filesystem::path& path) {
    const auto fd = platform::open_fd(path, O_RDONLY);
    if (!fd.ok()) return nullptr;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    auto bytes = platform::read_all(fd->get(), info);
    if (!bytes.ok()) return nullptr;
    auto index = parse_index_file(std::move(bytes).value());
    if (index) index->input.settings.index_written = info.st_mtim.tv_sec;
    return index;
}

}  // namespace tarvic::git::diff
