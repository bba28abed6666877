// Checking tracked files against their index entries: stat data on a few threads, each file looked
// up from its directory, then the content of the ones that look changed, read and hashed.
#include "git/diff/workdir_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "git/objects/sha1.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::diff {

namespace {

// Contents up to this size are kept for counting their lines; larger ones are hashed a piece of
// this size at a time, and read again to be counted.
constexpr std::size_t KEPT_CONTENT = 1 << 20;
constexpr std::size_t HASHED_PIECE = 1 << 20;
// The workers that help a check, and the files whose stat data one takes at a time.
constexpr std::size_t CHECK_HELPERS = 2;
constexpr std::size_t FILES_PER_RUN = 256;

constexpr std::uint32_t MODE_LINK = 0120000;
constexpr std::uint32_t MODE_FILE = 0100644;
constexpr std::uint32_t MODE_EXECUTABLE = 0100755;

// The mode an index entry would record for the file; 0 for anything but a file or a link.
std::uint32_t entry_mode(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return MODE_LINK;
    if (!S_ISREG(info.st_mode)) return 0;
    return (info.st_mode & S_IXUSR) != 0 ? MODE_EXECUTABLE : MODE_FILE;
}

// Whether a stat field that libgit2 compares in every configuration differs from the entry's:
// where one does, libgit2 reads the file whatever its settings.
bool surely_differs(const struct stat& info, const TrackedFile& file) {
    return static_cast<std::uint32_t>(info.st_size) != file.size ||
           static_cast<std::int32_t>(info.st_mtim.tv_sec) != file.mtime_seconds ||
           static_cast<std::uint32_t>(info.st_ino) != file.inode ||
           static_cast<std::uint32_t>(info.st_uid) != file.uid ||
           static_cast<std::uint32_t>(info.st_gid) != file.gid;
}

// Whether any stat field libgit2 may compare differs from the entry's (more fields than any one
// configuration compares, the change time and the mode bits among them: a file called changed
// here is only looked at more closely).
bool stat_differs(const struct stat& info, const TrackedFile& file) {
    return surely_differs(info, file) || entry_mode(info) != file.mode ||
           static_cast<std::uint32_t>(info.st_mtim.tv_nsec) != file.mtime_nanoseconds ||
           static_cast<std::int32_t>(info.st_ctim.tv_sec) != file.ctime_seconds ||
           static_cast<std::uint32_t>(info.st_ctim.tv_nsec) != file.ctime_nanoseconds;
}

// The directory `relative` below `root` (which is itself taken as it is), each step of it a
// directory and none a symbolic link; none where there is none such.
platform::Fd open_directory(const std::string& root, std::string_view relative) {
    constexpr int FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    platform::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (fd.valid() && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string step(relative.substr(0, slash));
        fd = platform::Fd(::openat(fd.get(), step.c_str(), FLAGS));
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    return fd;
}

std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// What a regular file holds: its bytes where they are few enough to keep, else only the id git
// gives them, hashed as they are read a piece at a time (a large file is never held whole).
struct FileContent {
    std::optional<std::string> bytes;
    ObjectId id;
    std::size_t size = 0;

    // Bytes read whole, kept with their id.
    static FileContent held(std::string bytes) {
        const ObjectId id = blob_id(bytes);
        const std::size_t size = bytes.size();
        return {std::move(bytes), id, size};
    }
};

std::optional<FileContent> read_file(const std::string& path) {
    const auto fd = platform::open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.ok()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) <= KEPT_CONTENT) {
        auto bytes = platform::read_all(fd->get(), info);
        if (!bytes.ok()) return std::nullopt;
        return FileContent::held(std::move(bytes).value());
    }
    // The header names the size found now: a file longer or shorter by the time it is read is
    // not settled here.
    const auto size = static_cast<std::size_t>(info.st_size);
    FileContent content;
    Sha1 hash;
    hash.update("blob " + std::to_string(size) + '\0');
    std::string piece(std::min(size, HASHED_PIECE), '\0');
    while (content.size < size) {
        const auto read = platform::read_some(fd->get(), piece.data(),
                                              std::min(piece.size(), size - content.size));
        if (!read.ok() || *read == 0) return std::nullopt;
        hash.update(std::string_view(piece.data(), *read));
        content.size += *read;
    }
    char more = 0;
    const auto after = platform::read_some(fd->get(), &more, 1);
    if (!after.ok() || *after != 0) return std::nullopt;
    content.id = ObjectId{hash.finish()};
    return content;
}

std::optional<std::string> read_link(const std::string& path) {
    std::string text(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The directory `relative` below `root`, opened for reading its entries; none where there is none
// such (see open_directory), with errno telling why.
platform::Fd open_listable(const std::string& root, std::string_view relative) {
    if (relative.empty())
        return platform::Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string_view parent = parent_of(relative);
    platform::Fd parent_fd = open_directory(root, parent);
    if (!parent_fd.valid()) return {};
    const std::string name(relative.substr(parent.empty() ? 0 : parent.size() + 1));
    platform::Fd fd(
        ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int error = errno;
    parent_fd.reset();
    errno = error;
    return fd;
}

// The index's paths as the listing of directories needs them: each path, each directory above
// one, and for each such directory one path below it.
struct IndexPaths {
    std::unordered_set<std::string_view> paths;
    std::unordered_map<std::string_view, std::string_view> a_path_below;
    std::vector<std::string_view> directories;

    void add(std::string_view path) {
        paths.insert(path);
        std::string_view directory = path;
        while (!directory.empty()) {
            directory = parent_of(directory);
            if (!a_path_below.try_emplace(directory, path).second) break;
            directories.push_back(directory);
        }
    }
};

// The names in tracked directories that the index does not hold (or holds as a directory where
// something else stands), each with a path below its directory; false where a directory that
// exists could not be read.
bool untracked_names(const std::string& root, const IndexPaths& index, std::string_view directory,
                     std::vector<std::string>& out) {
    platform::Fd fd = open_listable(root, directory);
    if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    DIR* listing = ::fdopendir(fd.get());
    if (listing == nullptr) return false;
    // The listing owns the descriptor from here.
    (void)fd.release();
    bool found = false;
    // Each name's path is made in one buffer, kept only for the names found.
    std::string path(directory);
    if (!path.empty()) path += '/';
    const std::size_t prefix = path.size();
    while (const struct dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (directory.empty() && name == ".git")) continue;
        path.resize(prefix);
        path += name;
        if (index.paths.contains(path)) continue;
        if (index.a_path_below.contains(path)) {
            unsigned char type = entry->d_type;
            struct stat info {};
            if (type == DT_UNKNOWN &&
                ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR) continue;
        }
        out.push_back(path);
        found = true;
    }
    ::closedir(listing);
    if (found) out.emplace_back(index.a_path_below.at(directory));
    return true;
}

// Whether an attribute file may apply to a path: one in its directory or any above it.
class AttributeProbe {
  public:
    explicit AttributeProbe(const CheckSettings& settings) : m_settings(settings) {}

    bool may_apply(std::string_view path) {
        if (has_file({})) return true;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            if (has_file(path.substr(0, slash))) return true;
        }
        return false;
    }

  private:
    bool has_file(std::string_view directory) {
        const std::string key(directory);
        if (const auto known = m_known.find(key); known != m_known.end()) return known->second;
        bool found = m_settings.attribute_directories.contains(key);
        if (!found) {
            const std::string file = m_settings.root + "/" +
                                     (key.empty() ? std::string() : key + "/") + ".gitattributes";
            struct stat info {};
            found = ::lstat(file.c_str(), &info) == 0 || errno != ENOENT;
        }
        m_known.emplace(key, found);
        return found;
    }

    const CheckSettings& m_settings;
    std::unordered_map<std::string, bool> m_known;
};

// What settling a file and telling whether it is racy need of its stat data.
struct Seen {
    mode_t st_mode = 0;
    off_t st_size = 0;
    time_t mtime_seconds = 0;
    // A field that libgit2 always compares differs (see surely_differs).
    bool surely_differs = false;
};

// Reads and hashes one file that looks changed, where nothing can convert its content.
void settle(CheckedFile& checked, const TrackedFile& file, const Seen& info,
            const std::string& root) {
    const std::string path = root + "/" + std::string(file.path);
    std::optional<FileContent> content;
    if (S_ISREG(info.st_mode)) {
        content = read_file(path);
    } else if (S_ISLNK(info.st_mode)) {
        if (auto text = read_link(path)) content = FileContent::held(std::move(*text));
    }
    if (!content) return;
    checked.same_content = content->id == file.id;
    checked.size = content->size;
    // Taken as changed without being read again only where libgit2 would read it and find it so
    // in any configuration; a change of its change time or mode bits alone leaves it to libgit2
    // (which may not trust either).
    const bool regular =
        S_ISREG(info.st_mode) && (file.mode == MODE_FILE || file.mode == MODE_EXECUTABLE);
    if (!*checked.same_content && regular && info.surely_differs &&
        content->size == static_cast<std::size_t>(info.st_size)) {
        checked.modified_size = static_cast<std::uint32_t>(info.st_size);
    }
    if (!*checked.same_content && content->bytes && content->size <= KEPT_CONTENT) {
        checked.content = std::move(content->bytes);
    }
}

}  // namespace

std::optional<CheckResult> check_tracked_files(const std::vector<TrackedFile>& files,
                                               const CheckSettings& settings, Workers* workers,
                                               const HashedHook& hashed) {
    // Runs `work` here and on the helpers, each call given its place.
    const auto shared = [workers](const std::function<void(std::size_t)>& work) {
        if (workers != nullptr) return workers->share(CHECK_HELPERS, work);
        work(0);
        return true;
    };
    // Stat data first, runs of files at a time (the index lists a directory's files together, so
    // each directory is opened once for the files that follow in it).
    std::vector<Seen> infos(files.size());
    std::vector<char> found(files.size(), 0);
    std::vector<char> looked_at(files.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto check = [&](std::size_t) {
        for (std::size_t first = next.fetch_add(FILES_PER_RUN); first < files.size();
             first = next.fetch_add(FILES_PER_RUN)) {
            std::string directory;
            platform::Fd directory_fd;
            for (std::size_t i = first; i < std::min(first + FILES_PER_RUN, files.size()); ++i) {
                const std::string_view parent = parent_of(files[i].path);
                if (!directory_fd.valid() || parent != directory) {
                    directory = parent;
                    directory_fd = open_directory(settings.root, directory);
                }
                const std::string name(
                    std::string_view(files[i].path).substr(parent.empty() ? 0 : parent.size() + 1));
                struct stat info {};
                found[i] = directory_fd.valid() && ::fstatat(directory_fd.get(), name.c_str(),
                                                             &info, AT_SYMLINK_NOFOLLOW) == 0;
                looked_at[i] = found[i] && stat_differs(info, files[i]);
                infos[i] = {info.st_mode, info.st_size, info.st_mtim.tv_sec,
                            found[i] && surely_differs(info, files[i])};
            }
        }
    };
    if (!shared(check)) return std::nullopt;

    CheckResult result;
    std::vector<CheckedFile>& out = result.changed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!looked_at[i]) continue;
        CheckedFile checked;
        checked.file = i;
        out.push_back(std::move(checked));
    }
    // Then the content of those that look changed, shared out file by file.
    next = 0;
    const auto settle_all = [&](std::size_t) {
        AttributeProbe attributes(settings);
        for (std::size_t k = next++; k < out.size(); k = next++) {
            const TrackedFile& file = files[out[k].file];
            if (!attributes.may_apply(file.path))
                settle(out[k], file, infos[out[k].file], settings.root);
        }
    };
    if (!shared(settle_all)) return std::nullopt;
    if (hashed) hashed(out);
    if (!settings.index_written) return result;

    // Then the paths a comparison with the index can find anything at.
    IndexPaths index;
    index.paths.reserve(files.size() + settings.other_paths.size());
    for (const TrackedFile& file : files) index.add(file.path);
    for (const std::string& path : settings.other_paths) index.add(path);
    std::vector<std::string> paths = settings.other_paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool racy = found[i] && static_cast<std::int64_t>(infos[i].mtime_seconds) >=
                                          *settings.index_written;
        if (!found[i] || looked_at[i] || racy) paths.emplace_back(files[i].path);
    }
    std::vector<std::vector<std::string>> names(CHECK_HELPERS + 1);
    std::atomic<bool> listed{true};
    next = 0;
    const auto list = [&](std::size_t place) {
        for (std::size_t k = next++; k < index.directories.size(); k = next++) {
            if (!untracked_names(settings.root, index, index.directories[k], names[place])) {
                listed = false;
            }
        }
    };
    if (!shared(list) || !listed) return result;
    for (auto& some : names) {
        paths.insert(paths.end(), std::make_move_iterator(some.begin()),
                     std::make_move_iterator(some.end()));
    }
    // A list of nothing would be no limit: one clean file stands for it.
    if (paths.empty() && !files.empty()) paths.emplace_back(files.front().path);
    if (paths.empty()) return result;
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    result.paths = std::move(paths);
    return result;
}

}  // namespace tarvic::git::diff
