// The index file read without libgit2, and the check of its files started at once.
#include "git/diff/early_check.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "git/mapped_file.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::diff {
namespace {

constexpr std::uint32_t MODE_SUBMODULE = 0160000;
constexpr std::uint16_t EXTENDED = 0x4000;
constexpr std::uint16_t INTENT_TO_ADD = 0x2000;
constexpr std::size_t ENTRY_FIXED = 62;
// The threads of a check started early, beside the one starting libgit2.
constexpr std::size_t CHECK_THREADS = 3;

// One index entry into the input: a regular tracked file, or one of the other paths; an attribute
// file's directory noted.
void add(CheckInput& input, const TrackedFile& file, bool other) {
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

// Walks the entries of an index file of version 2 or 3, handing each to `each` as a tracked file
// and whether it is one of the other entries; the place its extensions start, none where the
// file is in no such form.
template <class Each>
std::optional<std::size_t> walk_entries(std::string_view bytes, const Each& each) {
    if (bytes.size() < 12 + OBJECT_ID_SIZE || bytes.substr(0, 4) != "DIRC") return std::nullopt;
    const std::uint32_t version = big_endian32(bytes.data() + 4);
    if (version != 2 && version != 3) return std::nullopt;
    const std::uint32_t count = big_endian32(bytes.data() + 8);
    const std::size_t end = bytes.size() - OBJECT_ID_SIZE;
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < ENTRY_FIXED + 1 || at > end) return std::nullopt;
        const char* entry = bytes.data() + at;
        const std::uint16_t flags = big_endian16(entry + 60);
        const bool extended = (flags & EXTENDED) != 0;
        if (extended && version < 3) return std::nullopt;
        const std::uint16_t more = extended ? big_endian16(entry + ENTRY_FIXED) : 0;
        const std::size_t name_at = at + ENTRY_FIXED + (extended ? 2 : 0);
        const std::size_t nul = bytes.find('\0', name_at);
        if (nul == std::string_view::npos || nul >= end) return std::nullopt;
        TrackedFile file;
        file.path = bytes.substr(name_at, nul - name_at);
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
        each(file, ((flags >> 12) & 3) != 0 || file.mode == MODE_SUBMODULE ||
                       (more & INTENT_TO_ADD) != 0);
        // Entries are padded with one to eight NULs to a multiple of eight bytes.
        at += (nul - at + 8) & ~std::size_t{7};
    }
    return at;
}

// The extensions of an index file whose entries end at `at`.
std::optional<std::vector<IndexExtension>> extensions_from(std::string_view bytes, std::size_t at) {
    const std::size_t end = bytes.size() - OBJECT_ID_SIZE;
    std::vector<IndexExtension> extensions;
    while (at + 8 <= end) {
        const std::size_t size = big_endian32(bytes.data() + at + 4);
        if (size > end - at - 8) return std::nullopt;
        extensions.push_back({bytes.substr(at, 4), bytes.substr(at + 8, size)});
        at += 8 + size;
    }
    return extensions;
}

// The entries of an index file of version 2 or 3 without a split or sparse index.
bool read_entries(std::string_view bytes, CheckInput& input) {
    input.files.reserve(bytes.size() < 12 ? 0 : big_endian32(bytes.data() + 8));
    const auto read = [&](const TrackedFile& file, bool other) { add(input, file, other); };
    const auto at = walk_entries(bytes, read);
    if (!at) return false;
    // Extensions: those that change what the entries mean are not read here.
    const auto extensions = extensions_from(bytes, *at);
    return extensions && std::none_of(extensions->begin(), extensions->end(), [](const auto& one) {
               return one.name == "link" || one.name == "sdir";
           });
}

bool same_file(const TrackedFile& one, const TrackedFile& other) {
    return one.path == other.path && one.id == other.id && one.mode == other.mode &&
           one.size == other.size && one.inode == other.inode && one.uid == other.uid &&
           one.gid == other.gid && one.mtime_seconds == other.mtime_seconds &&
           one.mtime_nanoseconds == other.mtime_nanoseconds &&
           one.ctime_seconds == other.ctime_seconds &&
           one.ctime_nanoseconds == other.ctime_nanoseconds;
}

}  // namespace

std::optional<std::vector<IndexExtension>> index_extensions(std::string_view bytes) {
    const auto at = walk_entries(bytes, [](const TrackedFile&, bool) {});
    return at ? extensions_from(bytes, *at) : std::nullopt;
}

CheckInput check_input(git_index* index, std::string root) {
    CheckInput input;
    input.settings.root = std::move(root);
    const std::size_t count = git_index_entrycount(index);
    input.files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr) continue;
        const bool other = GIT_INDEX_ENTRY_STAGE(entry) != 0 ||
                           entry->mode == GIT_FILEMODE_COMMIT ||
                           (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
        add(input,
            {entry->path, ObjectId::from(entry->id), entry->mode, entry->file_size, entry->ino,
             entry->uid, entry->gid, entry->mtime.seconds, entry->mtime.nanoseconds,
             entry->ctime.seconds, entry->ctime.nanoseconds},
            other);
    }
    return input;
}

bool same_input(const CheckInput& one, const CheckInput& other) {
    const CheckSettings& a = one.settings;
    const CheckSettings& b = other.settings;
    return a.root == b.root && a.index_written == b.index_written &&
           a.other_paths == b.other_paths && a.attribute_directories == b.attribute_directories &&
           a.everywhere == b.everywhere &&
           std::equal(one.files.begin(), one.files.end(), other.files.begin(), other.files.end(),
                      same_file);
}

std::optional<EarlyCheck> check_early(const std::string& root, const std::filesystem::path& git_dir,
                                      ReadAhead* read_ahead) {
    const std::filesystem::path index_file = git_dir / "index";
    auto fd = platform::open_fd(index_file, O_RDONLY);
    if (!fd.ok()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return std::nullopt;
    EarlyCheck early;
    // The time of the very file read, as the check compares entries' times with it.
    early.input.settings.index_written = info.st_mtim.tv_sec;
    auto bytes = platform::read_all(fd->get(), info);
    if (!bytes.ok()) return std::nullopt;
    early.bytes = std::make_unique<std::string>(std::move(bytes).value());
    early.input.settings.root = root;
    early.input.settings.threads = CHECK_THREADS;
    if (!read_entries(*early.bytes, early.input)) return std::nullopt;
    const std::vector<TrackedFile>& files = early.input.files;
    // The blobs of the files whose content differs, read while the working directory is listed.
    const auto read_changed = [read_ahead, &files](const std::vector<CheckedFile>& changed) {
        std::vector<ObjectId> ids;
        for (const CheckedFile& file : changed) {
            if (file.same_content == false) ids.push_back(files[file.file].id);
        }
        read_ahead->start(std::move(ids));
    };
    early.result = check_tracked_files(files, early.input.settings,
                                       read_ahead != nullptr ? HashedHook(read_changed) : nullptr);
    return early;
}

EarlyCheckRun start_early_check(const std::filesystem::path& code_root) {
    std::error_code error;
    const std::filesystem::path root =
        std::filesystem::absolute(code_root, error).lexically_normal();
    if (error || !std::filesystem::is_directory(root / ".git", error)) return {};
    EarlyCheckRun run;
    run.packed = std::make_shared<PackedBlobs>(root / ".git" / "objects");
    run.read_ahead = std::make_unique<ReadAhead>(run.packed);
    // The working directory as libgit2 names it, with a final slash.
    run.check = std::async(std::launch::async, [root, read_ahead = run.read_ahead.get()] {
        return check_early((root / "").string(), root / ".git", read_ahead);
    });
    return run;
}

}  // namespace tarvic::git::diff
