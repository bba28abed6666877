// Line counts of diff deltas: in memory where no attribute can apply, else by libgit2's patch.
#include "git/diff/line_counts.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "git/diff/big_sides.h"
#include "git/inputs.h"
#include "git/objects/lookup.h"
#include "git/objects/loose_backend.h"
#include "git/repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::diff {

namespace {

namespace stdfs = std::filesystem;

// In-memory counts are shared out to helper threads only where each gets this many, and to no
// more helpers than this.
constexpr std::size_t WORK_PER_THREAD = 32;
constexpr std::size_t MAX_HELPERS = 3;
// What a thread takes of the work at a time.
constexpr std::size_t WORK_PER_RUN = 8;

using PatchPtr = std::unique_ptr<git_patch, void (*)(git_patch*)>;

bool entry_exists(const stdfs::path& path) {
    std::error_code ignored;
    return stdfs::exists(stdfs::symlink_status(path, ignored));
}

// Whether a setting that converts content or changes how files are read is present: line-ending
// conversion, links checked out as plain files, a big-file threshold or an attributes file.
bool conversion_configured(git_repository* repository) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) < 0) return true;
    const ConfigPtr config(raw);
    int flag = 0;
    const int symlinks = git_config_get_bool(&flag, config.get(), "core.symlinks");
    if (symlinks != GIT_ENOTFOUND && (symlinks < 0 || flag == 0)) return true;
    return inputs::config_asks(config.get(), {"core.bigfilethreshold", "core.attributesfile"});
}

using BlobPtr = std::unique_ptr<git_blob, void (*)(git_blob*)>;

std::optional<BlobPtr> lookup_blob(const Repository& repository, const git_oid& id) {
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repository.get(), &id) < 0) return std::nullopt;
    return BlobPtr(raw, git_blob_free);
}

std::string_view blob_bytes(const BlobPtr& blob) {
    return {static_cast<const char*>(git_blob_rawcontent(blob.get())),
            static_cast<std::size_t>(git_blob_rawsize(blob.get()))};
}

// A working-tree file as libgit2 reads it for a patch, opened: a link's text, or a regular file's
// descriptor and stat data, its content not yet read. The path comes from libgit2's own walk of
// the working tree.
struct WorkdirFile {
    std::optional<std::string> link;
    platform::Fd fd;
    struct stat info {};

    std::uint64_t size() const {
        return link ? link->size() : static_cast<std::uint64_t>(info.st_size);
    }
    std::optional<std::string> content() {
        if (link) return std::move(link);
        auto bytes = platform::read_all(fd.get(), info);
        if (!bytes.ok()) return std::nullopt;
        return std::move(bytes).value();
    }
};

std::optional<WorkdirFile> open_workdir_file(const stdfs::path& file) {
    auto fd = platform::open_fd(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    WorkdirFile opened;
    if (!fd.ok()) {
        if (fd.error() != std::errc::too_many_symbolic_link_levels) return std::nullopt;
        std::string text(4096, '\0');
        const ssize_t n = ::readlink(file.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
        text.resize(static_cast<std::size_t>(n));
        opened.link = std::move(text);
        return opened;
    }
    opened.fd = std::move(fd).value();
    if (::fstat(opened.fd.get(), &opened.info) != 0 || !S_ISREG(opened.info.st_mode)) {
        return std::nullopt;
    }
    return opened;
}

// The key of a working-tree file as a new side: its path, and the size it has there where that
// is known.
std::string workdir_key(std::string_view path, std::optional<std::uint64_t> size) {
    std::string key = "/";
    key.append(path);
    if (size) key.append("\n").append(std::to_string(*size));
    return key;
}

// The added and deleted lines of the patch `raw` that a call answering `code` made (none: no
// lines); libgit2's failure where it made none.
Result<LineCount, std::string> patch_counts(int code, git_patch* raw) {
    if (code < 0) return err(objects::failure_text(code));
    LineCount count;
    if (raw == nullptr) return count;
    const PatchPtr patch(raw, git_patch_free);
    code = git_patch_line_stats(nullptr, &count.additions, &count.deletions, patch.get());
    if (code < 0) return err(objects::failure_text(code));
    return count;
}

// Counts the lines of a patch as they are made, keeping none.
int count_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line,
               void* payload) {
    auto& counted = *static_cast<LineCount*>(payload);
    if (line->origin == GIT_DIFF_LINE_ADDITION) ++counted.additions;
    if (line->origin == GIT_DIFF_LINE_DELETION) ++counted.deletions;
    return 0;
}

// The added and deleted lines of a patch of two buffers (a side without a buffer does not exist),
// with libgit2's default options. Most are counted here, without libgit2 hashing both buffers
// to name them before patching them.
std::optional<LineCount> count_buffers(std::optional<std::string_view> old_side,
                                       std::optional<std::string_view> new_side) {
    if (auto counted = count_shortest(old_side, new_side)) return counted;
    LineCount count;
    const int code = git_diff_buffers(
        old_side ? old_side->data() : nullptr, old_side ? old_side->size() : 0, nullptr,
        new_side ? new_side->data() : nullptr, new_side ? new_side->size() : 0, nullptr, nullptr,
        nullptr, nullptr, nullptr, count_line, &count);
    if (code < 0) return std::nullopt;
    return count;
}

}  // namespace

LineCounter::LineCounter(const Repository& repository, std::shared_ptr<PackedBlobs> packed,
                         Workers* workers)
    : m_repository(repository),
      m_git_dir(repository.git_dir().string()),
      m_packed(std::move(packed)),
      m_workers(workers) {
    const auto workdir = repository.workdir();
    if (workdir) m_workdir = *workdir;
    if (!m_packed) {
        m_packed = std::make_shared<PackedBlobs>(objects_folder(repository.get()));
    }
    m_everywhere = !workdir || conversion_configured(repository.get()) ||
                   inputs::attributes_file_present(repository.get());
}

bool LineCounter::directory_has_attributes(const std::string& directory) {
    const auto known = m_directories.find(directory);
    if (known != m_directories.end()) return known->second;
    const std::string file = directory.empty() ? ".gitattributes" : directory + "/.gitattributes";
    bool found = entry_exists(*m_repository.workdir() / file);
    if (!found) {
        git_index* raw = nullptr;
        if (git_repository_index(&raw, m_repository.get()) < 0) {
            found = true;
        } else {
            const IndexPtr index(raw);
            std::size_t position = 0;
            found = git_index_find(&position, index.get(), file.c_str()) == 0;
        }
    }
    m_directories.emplace(directory, found);
    return found;
}

bool LineCounter::attributes_may_apply(std::string_view path) {
    if (m_everywhere) return true;
    std::size_t slash = 0;
    if (directory_has_attributes({})) return true;
    while ((slash = path.find('/', slash)) != std::string_view::npos) {
        if (directory_has_attributes(std::string(path.substr(0, slash)))) return true;
        ++slash;
    }
    return false;
}

Result<LineCount, std::string> LineCounter::count_by_libgit2(git_diff* diff, std::size_t index) {
    git_patch* raw = nullptr;
    const int code = git_patch_from_diff(&raw, diff, index);
    return patch_counts(code, raw);
}

void LineCounter::read_from_index(std::vector<std::string> paths) {
    m_from_index.insert(std::make_move_iterator(paths.begin()),
                        std::make_move_iterator(paths.end()));
}

bool LineCounter::new_side_from_objects(git_diff* diff, std::size_t index, NewSide side) const {
    if (side == NewSide::Objects) return true;
    if (m_from_index.empty()) return false;
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    return delta != nullptr && delta->new_file.path != nullptr &&
           m_from_index.contains(delta->new_file.path);
}

Result<LineCount, std::string> LineCounter::count_blobs_by_libgit2(git_diff* diff,
                                                                   std::size_t index) {
    const git_diff_delta& delta = *git_diff_get_delta(diff, index);
    const bool has_old = delta.status != GIT_DELTA_ADDED && delta.status != GIT_DELTA_UNTRACKED;
    std::optional<BlobPtr> old_blob;
    std::optional<BlobPtr> new_blob;
    if (has_old && !(old_blob = lookup_blob(m_repository, delta.old_file.id))) {
        return err(objects::failure_text(GIT_ENOTFOUND));
    }
    if (delta.status != GIT_DELTA_DELETED &&
        !(new_blob = lookup_blob(m_repository, delta.new_file.id))) {
        return err(objects::failure_text(GIT_ENOTFOUND));
    }
    git_patch* raw = nullptr;
    const int code =
        git_patch_from_blobs(&raw, old_blob ? old_blob->get() : nullptr, delta.old_file.path,
                             new_blob ? new_blob->get() : nullptr, delta.new_file.path, nullptr);
    return patch_counts(code, raw);
}

std::optional<LineCounter::Sides> LineCounter::in_memory_sides(git_diff* diff, std::size_t index,
                                                               NewSide side) {
    const git_diff_delta* found = git_diff_get_delta(diff, index);
    if (found == nullptr) return std::nullopt;
    if (new_side_from_objects(diff, index, side)) side = NewSide::Objects;
    const git_diff_delta& delta = *found;
    switch (delta.status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_UNTRACKED:
        case GIT_DELTA_DELETED:
        case GIT_DELTA_MODIFIED:
        case GIT_DELTA_RENAMED:
        case GIT_DELTA_COPIED:
            break;
        default:
            return std::nullopt;
    }
    if (delta.old_file.mode == GIT_FILEMODE_COMMIT || delta.new_file.mode == GIT_FILEMODE_COMMIT ||
        (delta.flags & GIT_DIFF_FLAG_BINARY) || delta.old_file.path == nullptr ||
        delta.new_file.path == nullptr || attributes_may_apply(delta.old_file.path) ||
        attributes_may_apply(delta.new_file.path)) {
        return std::nullopt;
    }
    const bool has_old = delta.status != GIT_DELTA_ADDED && delta.status != GIT_DELTA_UNTRACKED;
    const bool has_new = delta.status != GIT_DELTA_DELETED;
    if ((has_old && git_oid_is_zero(&delta.old_file.id)) ||
        (has_new && side == NewSide::Objects && git_oid_is_zero(&delta.new_file.id))) {
        return std::nullopt;
    }
    char hex[GIT_OID_HEXSZ + 1] = {};
    Sides sides;
    // The sizes the diff recorded (an index entry's, a working file's as it was walked) decide
    // as libgit2 takes them; those it did not record are found when the sides are counted.
    sides.past_limit = past_limit(has_old ? std::optional(delta.old_file.size) : std::nullopt,
                                  has_new ? std::optional(delta.new_file.size) : std::nullopt);
    sides.key.first = has_old ? git_oid_tostr(hex, sizeof hex, &delta.old_file.id) : "-";
    if (!has_new) {
        sides.key.second = "-";
    } else if (side == NewSide::Objects) {
        sides.new_id = ObjectId::from(delta.new_file.id);
        sides.key.second = git_oid_tostr(hex, sizeof hex, &delta.new_file.id);
    } else {
        // libgit2 reads the working file where the diff knows the size it expects and fails
        // where the file has another (an entry it was told not to compare, changed since).
        sides.new_path = delta.new_file.path;
        if ((delta.new_file.flags & GIT_DIFF_FLAG_VALID_SIZE) != 0) {
            sides.new_size = delta.new_file.size;
        }
        sides.key.second = workdir_key(*sides.new_path, sides.new_size);
    }
    if (has_old) sides.old_id = ObjectId::from(delta.old_file.id);
    return sides;
}

std::optional<LineCount> LineCounter::count_sides(const Repository& repository,
                                                  const Sides& sides) const {
    // The sizes first, nothing read: past the limit neither side is read, and a big pair waits
    // for its turn before either is.
    const auto size_of = [&](const ObjectId& id) { return blob_size(repository, *m_packed, id); };
    std::optional<std::uint64_t> old_size;
    std::optional<std::uint64_t> new_size;
    if (sides.old_id && !(old_size = size_of(*sides.old_id))) return std::nullopt;
    std::optional<WorkdirFile> new_file;
    if (sides.new_content) {
        new_size = sides.new_content->size();
    } else if (sides.new_path) {
        new_file = open_workdir_file(m_workdir / *sides.new_path);
        if (!new_file || (sides.new_size && new_file->size() != *sides.new_size)) {
            return std::nullopt;
        }
        new_size = new_file->size();
    } else if (sides.new_id && !(new_size = size_of(*sides.new_id))) {
        return std::nullopt;
    }
    if (past_limit(old_size, new_size)) return LineCount{};
    const BigPairTurn turn(is_big_pair(old_size, new_size));

    // A blob from the packs where it is there, else from libgit2; kept by one of the two.
    const auto blob = [&](const ObjectId& id, std::shared_ptr<const std::string_view>& packed,
                          std::optional<BlobPtr>& looked_up) -> std::optional<std::string_view> {
        if ((packed = m_packed->read(id))) return *packed;
        git_oid oid;
        id.to(oid);
        looked_up = lookup_blob(repository, oid);
        if (!looked_up) return std::nullopt;
        return blob_bytes(*looked_up);
    };
    std::shared_ptr<const std::string_view> old_packed;
    std::shared_ptr<const std::string_view> new_packed;
    std::optional<BlobPtr> old_blob;
    std::optional<BlobPtr> new_blob;
    std::optional<std::string> new_bytes;
    std::optional<std::string_view> old_content;
    std::optional<std::string_view> new_content;
    if (sides.old_id) {
        old_content = blob(*sides.old_id, old_packed, old_blob);
        if (!old_content) return std::nullopt;
    }
    if (sides.new_content) {
        new_content = *sides.new_content;
    } else if (new_file) {
        new_bytes = new_file->content();
        // Changed since it was opened: libgit2 counts it.
        if (!new_bytes || new_bytes->size() != new_size) return std::nullopt;
        new_content = *new_bytes;
    } else if (sides.new_id) {
        new_content = blob(*sides.new_id, new_packed, new_blob);
        if (!new_content) return std::nullopt;
    }
    // Buffers, not blobs: given a blob, libgit2 reads the whole index to look up attributes.
    return count_buffers(old_content, new_content);
}

std::optional<LineCount> LineCounter::count_in_memory(git_diff* diff, std::size_t index,
                                                      NewSide side) {
    std::optional<Sides> sides = in_memory_sides(diff, index, side);
    if (!sides) return std::nullopt;
    if (sides->past_limit) return LineCount{};
    if (const auto counted = m_counted.find(sides->key); counted != m_counted.end()) {
        return counted->second;
    }
    const std::optional<LineCount> count = count_sides(m_repository, *sides);
    if (!count) return std::nullopt;
    m_counted.emplace(std::move(sides->key), *count);
    return count;
}

std::optional<LineCount> LineCounter::count_emptied(git_diff* diff, std::size_t index,
                                                    NewSide side) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (side != NewSide::Workdir || delta == nullptr || delta->new_file.path == nullptr ||
        delta->status == GIT_DELTA_DELETED || !m_repository.workdir()) {
        return std::nullopt;
    }
    // Where the diff recorded another size for the file (an entry libgit2 was told not to
    // compare with it), libgit2 refuses to read it before any attribute is looked up, and that
    // failure is the answer.
    if ((delta->new_file.flags & GIT_DIFF_FLAG_VALID_SIZE) != 0 && delta->new_file.size != 0) {
        return std::nullopt;
    }
    std::error_code error;
    const auto file = *m_repository.workdir() / delta->new_file.path;
    const auto status = stdfs::symlink_status(file, error);
    if (error || !stdfs::is_regular_file(status) || stdfs::file_size(file, error) != 0 || error) {
        return std::nullopt;
    }
    const char* diff_attribute = nullptr;
    if (git_attr_get(&diff_attribute, m_repository.get(), 0, delta->new_file.path, "diff") < 0) {
        return std::nullopt;
    }
    const bool has_old = delta->status != GIT_DELTA_ADDED && delta->status != GIT_DELTA_UNTRACKED;
    if (git_attr_value(diff_attribute) == GIT_ATTR_VALUE_FALSE || !has_old) return LineCount{};
    const auto old_blob = lookup_blob(m_repository, delta->old_file.id);
    if (!old_blob) return std::nullopt;
    return count_buffers(blob_bytes(*old_blob), std::string_view());
}

bool LineCounter::may_be_big(git_diff* diff, std::size_t index, NewSide side) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta == nullptr) return false;
    // A side's size as recorded, else as its blob's header or its working file gives it.
    const auto size_of = [&](const git_diff_file& file,
                             bool workdir) -> std::optional<std::uint64_t> {
        if ((file.flags & GIT_DIFF_FLAG_EXISTS) == 0 || file.mode == GIT_FILEMODE_COMMIT) {
            return std::nullopt;
        }
        std::uint64_t size = file.size;
        if (workdir && file.path != nullptr) {
            struct stat info {};
            if (::lstat((m_workdir / file.path).c_str(), &info) == 0) {
                size = std::max<std::uint64_t>(size, static_cast<std::uint64_t>(info.st_size));
            }
        } else if (size == 0 && !git_oid_is_zero(&file.id)) {
            size = blob_size(m_repository, *m_packed, ObjectId::from(file.id)).value_or(0);
        }
        return size;
    };
    return is_big_pair(size_of(delta->old_file, false),
                       size_of(delta->new_file, side == NewSide::Workdir));
}

Result<LineCount, std::string> LineCounter::count_elsewhere(git_diff* diff, std::size_t index,
                                                            NewSide side) {
    if (side == NewSide::Workdir && new_side_from_objects(diff, index, side)) {
        const BigPairTurn turn(may_be_big(diff, index, NewSide::Objects));
        return count_blobs_by_libgit2(diff, index);
    }
    // libgit2 holds the sides of its patch as the counters here do: in their turn.
    const BigPairTurn turn(may_be_big(diff, index, side));
    if (auto counted = count_emptied(diff, index, side)) return *counted;
    return count_by_libgit2(diff, index);
}

Result<LineCount, std::string> LineCounter::count(git_diff* diff, std::size_t index, NewSide side) {
    if (auto counted = count_in_memory(diff, index, side)) return *counted;
    return count_elsewhere(diff, index, side);
}

void LineCounter::drain(const Repository& repository, const std::vector<Sides>& work,
                        std::vector<std::optional<LineCount>>& results,
                        std::atomic<std::size_t>& next) const {
    // Runs of neighbouring work at a time: neighbouring files' blobs tend to share their pack's
    // delta chains, which one thread then makes once.
    for (std::size_t first = next.fetch_add(WORK_PER_RUN); first < work.size();
         first = next.fetch_add(WORK_PER_RUN)) {
        for (std::size_t k = first; k < std::min(first + WORK_PER_RUN, work.size()); ++k) {
            results[k] = count_sides(repository, work[k]);
        }
    }
}

void LineCounter::count_shared(const std::vector<Sides>& work,
                               std::vector<std::optional<LineCount>>& results,
                               std::atomic<std::size_t>& next, bool here) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers =
        m_workers == nullptr ? 0
        : here ? std::min({work.size() / WORK_PER_THREAD, processors - 1, MAX_HELPERS})
               : std::min(work.size() / WORK_PER_THREAD, MAX_HELPERS);
    if (m_helpers.size() < helpers + 1) m_helpers.resize(helpers + 1);
    // Each place counts through a repository handle of its own; this thread's is the counter's.
    const auto count = [&](std::size_t place) {
        if (place == 0 && here) return drain(m_repository, work, results, next);
        std::optional<Repository>& handle = m_helpers[place];
        if (!handle) {
            git_repository* raw = nullptr;
            if (open_repository_handle(&raw, m_git_dir, GIT_REPOSITORY_OPEN_NO_SEARCH) < 0) {
                return;
            }
            handle.emplace(RepositoryPtr(raw));
        }
        drain(*handle, work, results, next);
    };
    // What a place leaves (a handle that would not open, a failure) is counted elsewhere.
    if (m_workers != nullptr) {
        (void)m_workers->share(helpers, count);
    } else {
        count(0);
    }
}

std::vector<std::optional<LineCount>> LineCounter::count_shared(const std::vector<Sides>& work,
                                                                bool here) {
    std::vector<std::optional<LineCount>> results(work.size());
    std::atomic<std::size_t> next{0};
    count_shared(work, results, next, here);
    return results;
}

void LineCounter::start_ahead(std::shared_ptr<const IndexFile> index, EarlyCheck* early) {
    const auto workdir = m_repository.workdir();
    if (m_everywhere || !workdir || !index || m_workers == nullptr || m_ahead) return;
    m_findings = m_found.get_future().share();
    m_listed = m_ahead_listed.get_future().share();
    m_ahead = m_workers->start([this, index = std::move(index), early, root = workdir->string()] {
        try {
            count_ahead(*index, early, root);
        } catch (...) {
            // Nothing found or counted in advance beyond this: libgit2 compares and counts.
        }
        if (!m_found_set) m_found.set_value({});
        if (!m_listed_set) m_ahead_listed.set_value();
    });
}

void LineCounter::count_ahead(const IndexFile& index, EarlyCheck* early, const std::string& root) {
    // The check made early serves where it read the very index file given, in the working
    // directory libgit2 compares.
    CheckResult* made = early != nullptr && early->index().get() == &index && early->checks(root)
                            ? early->result()
                            : nullptr;
    std::optional<CheckResult> own;
    if (made == nullptr) {
        own = check_index(index, root, m_workers);
        if (!own) return;
        made = &*own;
    }
    const std::vector<TrackedFile>& files = index.input.files;
    WorkdirFindings found;
    found.paths = made->paths;
    for (const CheckedFile& file : made->changed) {
        if (file.modified_size)
            found.modified.emplace_back(files[file.file].path, *file.modified_size);
    }
    m_found.set_value(std::move(found));
    m_found_set = true;
    // The files whose content differs are counted; those that could not be hashed here are those
    // an attribute may apply to, which are counted elsewhere.
    // Listed apart and handed over whole: the work and its results are never of two sizes.
    std::vector<Sides> work;
    for (CheckedFile& file : made->changed) {
        if (file.same_content != false) continue;
        const TrackedFile& tracked = files[file.file];
        Sides sides;
        sides.key = {tracked.id.hex(), workdir_key(tracked.path, file.size)};
        sides.old_id = tracked.id;
        sides.new_path = std::string(tracked.path);
        sides.new_content = std::move(file.content);
        work.push_back(std::move(sides));
    }
    m_ahead_results.resize(work.size());
    m_ahead_work = std::move(work);
    m_ahead_listed.set_value();
    m_listed_set = true;
    count_shared(m_ahead_work, m_ahead_results, m_ahead_next, false);
}

const WorkdirFindings* LineCounter::findings() {
    if (!m_ahead) return nullptr;
    // Found out here where no worker has begun.
    m_ahead->run_here();
    return &m_findings.get();
}

void LineCounter::finish_ahead() {
    if (!m_ahead || m_finished) return;
    m_finished = true;
    // This thread counts too, rather than wait for the helpers.
    m_ahead->run_here();
    m_listed.wait();
    drain(m_repository, m_ahead_work, m_ahead_results, m_ahead_next);
    m_ahead->wait();
    // Only what would have been counted in memory is kept.
    for (std::size_t k = 0; k < m_ahead_work.size(); ++k) {
        Sides& sides = m_ahead_work[k];
        if (!m_ahead_results[k] || attributes_may_apply(*sides.new_path)) continue;
        m_counted.emplace(std::move(sides.key), *m_ahead_results[k]);
    }
    m_ahead_work.clear();
    m_ahead_results.clear();
}

Result<std::vector<LineCount>, std::string> LineCounter::count_all(git_diff* diff, NewSide side) {
    std::vector<std::size_t> every(git_diff_num_deltas(diff));
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    return count_each(diff, every, side);
}

Result<std::vector<LineCount>, std::string> LineCounter::count_each(
    git_diff* diff, const std::vector<std::size_t>& which, NewSide side) {
    std::vector<std::optional<LineCount>> counts(which.size());
    // The sides still to count, each once, and the deltas waiting for each.
    std::vector<Sides> work;
    std::map<std::pair<std::string, std::string>, std::size_t> work_of_key;
    std::vector<std::optional<std::size_t>> work_of_delta(which.size());
    for (std::size_t i = 0; i < which.size(); ++i) {
        std::optional<Sides> sides = in_memory_sides(diff, which[i], side);
        if (!sides) continue;
        if (sides->past_limit) {
            counts[i] = LineCount{};
            continue;
        }
        if (const auto counted = m_counted.find(sides->key); counted != m_counted.end()) {
            counts[i] = counted->second;
            continue;
        }
        const auto [at, added] = work_of_key.try_emplace(sides->key, work.size());
        if (added) work.push_back(std::move(*sides));
        work_of_delta[i] = at->second;
    }

    const std::vector<std::optional<LineCount>> results = count_shared(work, true);
    for (std::size_t k = 0; k < work.size(); ++k) {
        if (results[k]) m_counted.emplace(work[k].key, *results[k]);
    }
    std::vector<LineCount> out(which.size());
    for (std::size_t i = 0; i < which.size(); ++i) {
        if (counts[i]) {
            out[i] = *counts[i];
        } else if (work_of_delta[i] && results[*work_of_delta[i]]) {
            out[i] = *results[*work_of_delta[i]];
        } else {
            out[i] = TRY(count_elsewhere(diff, which[i], side));
        }
    }
    return out;
}

}  // namespace tarvic::git::diff
