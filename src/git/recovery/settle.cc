// Settling a half checkout through libgit2: the trees compared, each file compared with the bytes
// a checkout writes for each version (and, failing that, cleaned as git stores it, with each
// version's id, or by its stat data with the index's entry), the files the checkout left written
// again from the target, the others kept.
#include "git/recovery/settle.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "git/objects/lookup.h"
#include "git/recovery/checkout_mark.h"
#include "git/recovery/sparse_checkout.h"
#include "git/repo.h"
#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::git::settle {
namespace {

namespace stdfs = std::filesystem;

// A path's entry in one commit's tree: its file mode, blob id and the commit; none where the
// tree has no file there.
struct Version {
    git_filemode_t mode;
    git_oid id;
    ObjectId commit;
};

// Adds the paths whose entries differ between the two trees.
Result<void, GitError> add_differing(const Repository& repository, git_tree* from, git_tree* to,
                                     std::vector<std::string>& paths) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    git_diff* raw = nullptr;
    const int code = git_diff_tree_to_tree(&raw, repository.get(), from, to, &options);
    if (code < 0) return err(last_error(code));
    const DiffPtr diff(raw);
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        for (const char* path : {delta->old_file.path, delta->new_file.path}) {
            if (path != nullptr) paths.emplace_back(path);
        }
    }
    return Ok{};
}

std::optional<Version> version_in(git_tree* tree, const ObjectId& commit, const std::string& path) {
    git_tree_entry* raw = nullptr;
    if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) return std::nullopt;
    const std::unique_ptr<git_tree_entry, void (*)(git_tree_entry*)> entry(raw,
                                                                           git_tree_entry_free);
    const git_filemode_t mode = git_tree_entry_filemode(entry.get());
    // A folder there is no file there.
    if (mode == GIT_FILEMODE_TREE) return std::nullopt;
    return Version{mode, *git_tree_entry_id(entry.get()), commit};
}

using BlobPtr = std::unique_ptr<git_blob, void (*)(git_blob*)>;

Result<BlobPtr, GitError> blob_of(const Repository& repository, const git_oid& id) {
    git_blob* raw = nullptr;
    const int code = git_blob_lookup(&raw, repository.get(), &id);
    if (code < 0) return err(last_error(code));
    return BlobPtr(raw, git_blob_free);
}

// What the working tree holds at one path, its bytes read once when first compared.
class FileAt {
  public:
    FileAt(const Repository& repository, const stdfs::path& workdir, const std::string& path,
           bool file_modes)
        : m_repository(repository), m_full(workdir / path), m_path(path), m_file_modes(file_modes) {
        struct stat info {};
        if (::lstat(m_full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
        if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            m_link = stdfs::read_symlink(m_full, error).string();
            if (!error) m_kind = Kind::Link;
            return;
        }
        m_kind = S_ISREG(info.st_mode) ? Kind::File : Kind::Other;
        m_executable = (info.st_mode & S_IXUSR) != 0;
        m_size = static_cast<std::uint64_t>(info.st_size);
    }

    bool absent() const { return m_kind == Kind::Absent; }
    bool is_link() const { return m_kind == Kind::Link; }

    // Whether the file is the version as a checkout writes it (absent for none).
    Result<bool, GitError> holds(const std::optional<Version>& version) {
        if (!version) return m_kind == Kind::Absent;
        if (version->mode == GIT_FILEMODE_LINK) {
            if (m_kind != Kind::Link) return false;
            const BlobPtr blob = TRY(blob_of(m_repository, version->id));
            const auto* target = static_cast<const char*>(git_blob_rawcontent(blob.get()));
            return m_link == std::string_view(target, git_blob_rawsize(blob.get()));
        }
        if (!is_file_of(*version)) return false;
        const std::string written = TRY(bytes_of(*version));
        return m_size == written.size() && bytes() == written;
    }

    // Whether the file, cleaned as git stores it, has the version's blob id: unchanged in git's
    // sense, though a checkout would write other bytes (the attributes of its path changed, or
    // its line ends are not those a checkout writes). Hashed once, when first asked.
    bool cleaned_is(const std::optional<Version>& version) {
        if (!version || version->mode == GIT_FILEMODE_LINK || !is_file_of(*version)) return false;
        if (!m_cleaned) m_cleaned = objects::cleaned_id(m_repository.get(), m_path);
        return *m_cleaned == ObjectId::from(version->id);
    }

    // Whether the file holds a proper start of the version as a checkout writes it (empty
    // included): what a checkout cut off while it wrote the file leaves, as it truncates the file
    // and then writes the content.
    Result<bool, GitError> holds_start_of(const Version& version) {
        if (version.mode == GIT_FILEMODE_LINK || !is_file_of(version)) return false;
        const std::string written = TRY(bytes_of(version));
        return m_size < written.size() && written.starts_with(bytes());
    }

  private:
    enum class Kind { Absent, File, Link, Other };

    // Whether it is a file with the version's executable bit, where that counts.
    bool is_file_of(const Version& version) const {
        return m_kind == Kind::File &&
               (!m_file_modes || m_executable == (version.mode == GIT_FILEMODE_BLOB_EXECUTABLE));
    }

    Result<std::string, GitError> bytes_of(const Version& version) {
        return objects::checked_out_bytes(m_repository.get(), ObjectId::from(version.id), m_path,
                                          version.commit);
    }

    // The file's bytes; none read is nothing held.
    const std::string& bytes() {
        if (!m_bytes) m_bytes = platform::read_file(m_full).value_or(std::string());
        return *m_bytes;
    }

    const Repository& m_repository;
    stdfs::path m_full;
    const std::string& m_path;
    bool m_file_modes;
    Kind m_kind = Kind::Absent;
    bool m_executable = false;
    std::uint64_t m_size = 0;
    std::string m_link;
    std::optional<std::string> m_bytes;
    std::optional<std::optional<ObjectId>> m_cleaned;
};

// What the checkouts recorded at one path: the entries each announced and did not write whole
// there, and every blob each announced writing there.
struct RecordedAt {
    std::vector<const checkout_journal::Unwritten*> unwritten;
    std::vector<const checkout_journal::Partial*> written;
};

// What the checkouts recorded, by path.
class Recorded {
  public:
    explicit Recorded(std::string_view journal)
        : m_unwritten(checkout_journal::unwritten_files(journal)),
          m_written(checkout_journal::written_files(journal)) {
        for (const auto& file : m_unwritten) m_at[file.path].unwritten.push_back(&file);
        for (const auto& file : m_written) m_at[file.path].written.push_back(&file);
    }
    Recorded(const Recorded&) = delete;
    Recorded& operator=(const Recorded&) = delete;

    const std::vector<checkout_journal::Partial>& written() const { return m_written; }
    const RecordedAt& at(const std::string& path) const {
        static const RecordedAt nothing;
        const auto found = m_at.find(path);
        return found == m_at.end() ? nothing : found->second;
    }

  private:
    std::vector<checkout_journal::Unwritten> m_unwritten;
    std::vector<checkout_journal::Partial> m_written;
    std::unordered_map<std::string_view, RecordedAt> m_at;
};

// Whether the file is what a cut-off checkout left at a path it had not written whole: absent
// (removed first, or not made yet: never someone's deletion of a path the checkout was to write),
// or, where it was writing or had removed what stood there, holding a start of the version being
// written there (among those the checkout went between, whose blob it recorded).
Result<bool, GitError> left_unwritten(FileAt& file, const RecordedAt& recorded,
                                      std::span<const std::optional<Version>> versions) {
    if (!recorded.unwritten.empty() && file.absent()) return true;
    for (const checkout_journal::Unwritten* entry : recorded.unwritten) {
        if (!entry->partial && !entry->removed) continue;
        for (const auto& version : versions) {
            if (version && ObjectId::from(version->id) == entry->blob &&
                TRY(file.holds_start_of(*version))) {
                return true;
            }
        }
    }
    return false;
}

// Removes the file and then its parent folders up to the working directory while they are empty,
// as a checkout does.
void remove_file(const stdfs::path& workdir, const std::string& path) {
    stdfs::path root = workdir.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    const stdfs::path full = root / path;
    if (::unlink(full.c_str()) != 0) return;
    for (stdfs::path dir = full.parent_path(); dir != root && dir.has_relative_path();
         dir = dir.parent_path()) {
        if (::rmdir(dir.c_str()) != 0) break;
    }
}

// What an index entry tells git about looking at its file: assume-unchanged (in `flags`) and
// skip-worktree (in `extended`).
struct LookFlags {
    std::uint16_t flags = 0;
    std::uint16_t extended = 0;
};

LookFlags look_flags(const git_index_entry& entry) {
    return {static_cast<std::uint16_t>(entry.flags & GIT_INDEX_ENTRY_VALID),
            static_cast<std::uint16_t>(entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)};
}

// Gives the index target's entry for every path (none where target has no file), its stat data
// left empty so that a status looks at the file again. A kept file whose entry told git not to
// look at it keeps that setting: it is the user's, as the file is.
Result<void, GitError> set_entries(git_index* index, git_tree* target, const ObjectId& commit,
                                   const std::vector<std::string>& paths,
                                   const std::unordered_map<std::string, LookFlags>& kept_flags) {
    for (const std::string& path : paths) {
        (void)git_index_conflict_remove(index, path.c_str());
        const auto wanted = version_in(target, commit, path);
        if (!wanted) {
            const int code = git_index_remove(index, path.c_str(), 0);
            if (code < 0 && code != GIT_ENOTFOUND) return err(last_error(code));
            continue;
        }
        git_index_entry entry{};
        entry.mode = wanted->mode;
        entry.id = wanted->id;
        entry.path = path.c_str();
        if (const auto kept = kept_flags.find(path); kept != kept_flags.end()) {
            entry.flags = kept->second.flags;
            entry.flags_extended = kept->second.extended;
        }
        const int code = git_index_add(index, &entry);
        if (code < 0) return err(last_error(code));
    }
    return Ok{};
}

// Removes the links where files are to be written, announced first in a record of their own, so
// that a cut before the checkout wrote them leaves paths the record shows are the checkout's to
// write. libgit2 takes a link for a file it may write through when it adds a file there.
Result<void, GitError> remove_links_to_files(const Repository& repository,
                                             const stdfs::path& workdir,
                                             const std::vector<checkout_journal::Partial>& links,
                                             checkout_mark::MarkedCheckout& underway) {
    if (links.empty()) return Ok{};
    if (auto recorded = platform::write_all(underway.fd(), checkout_journal::announcement(links));
        !recorded.ok()) {
        return err(GitError{-1, 0,
                            "Cannot write " + checkout_mark::mark_path(repository).string() + ": " +
                                recorded.error().message()});
    }
    for (const checkout_journal::Partial& link : links) {
        if (::unlink((workdir / link.path).c_str()) != 0 && errno != ENOENT) {
            return err(GitError{-1, 0,
                                "Cannot remove " + (workdir / link.path).string() + ": " +
                                    platform::last_error().message()});
        }
    }
    return Ok{};
}

// Writes the paths' files from the index, recorded in the mark; the index itself is written
// after.
Result<void, GitError> write_files(const Repository& repository, git_index* index,
                                   const std::vector<std::string>& paths,
                                   checkout_mark::MarkedCheckout& underway) {
    if (paths.empty()) return Ok{};  // an empty path list would mean every path
    std::vector<char*> list;
    list.reserve(paths.size());
    for (const std::string& path : paths) list.push_back(const_cast<char*>(path.c_str()));
    // Against no earlier version, each path is one to add: against HEAD's, libgit2 writes nothing
    // where a link that becomes a file, or the other way, is missing.
    git_index* nothing_raw = nullptr;
    int code = git_index_new(&nothing_raw);
    if (code < 0) return err(last_error(code));
    const IndexPtr nothing(nothing_raw);
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy =
        GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_WRITE_INDEX;
    options.baseline_index = nothing.get();
    options.paths = {list.data(), list.size()};
    // Never through a link: any in the way was removed first.
    options.file_open_flags = O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW;
    checkout_journal::Recorder recorder(underway.fd(), repository.workdir().value_or(""));
    recorder.install(options);
    code = git_checkout_index(repository.get(), index, &options);
    if (code < 0) return err(last_error(code));
    return Ok{};
}

// The commits the checkout went between, other than the target, each once, with their trees.
struct Known {
    ObjectId commit;
    TreePtr tree;
};

// A path whose file holds none of its versions by its bytes, with those versions.
struct Undecided {
    std::string path;
    std::optional<Version> wanted;
    bool is_link;
    std::vector<Version> versions;
};

// What settling does with each path looked at.
struct Plan {
    // Every path whose index entry becomes target's.
    std::vector<std::string> settled;
    std::vector<std::string> to_write;
    // Of those, the links where a file is to be written, with the blob written there.
    std::vector<checkout_journal::Partial> links_to_files;
    std::vector<std::string> to_remove;
    std::vector<std::string> kept;
    // The files the checkout leaves out of a sparse working tree: no file written or compared.
    std::vector<sparse_checkout::LeftOut> left_out;
    // The paths whose file holds none of the versions by its bytes, left for the index to tell.
    std::vector<Undecided> undecided;
    // The kept paths whose entry tells git not to look at the file, with those flags.
    std::unordered_map<std::string, LookFlags> kept_flags;
    // Each leading folder looked at: whether it is a folder (not a link to one), absent or not.
    std::unordered_map<std::string, bool> blocking;
};

// The leading folder of `path` that is no folder of the working tree's (a file, or a link, to a
// folder or not): someone put it there, and nothing under it is the checkout's to read or write.
// None when every leading folder is a folder or absent.
std::optional<std::string> blocker_of(const stdfs::path& workdir, const std::string& path,
                                      Plan& plan) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        auto [known, added] = plan.blocking.try_emplace(folder, false);
        if (added) {
            struct stat info {};
            known->second =
                ::lstat((workdir / folder).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
        }
        if (known->second) return folder;
    }
    return std::nullopt;
}

// Takes the path for what the checkout left: target's version is written there, or the file
// removed where target has none.
void take(Plan& plan, const std::string& path, const std::optional<Version>& wanted, bool is_link) {
    if (!wanted) {
        plan.to_remove.push_back(path);
        return;
    }
    plan.to_write.push_back(path);
    if (is_link && wanted->mode != GIT_FILEMODE_LINK) {
        plan.links_to_files.push_back({path, ObjectId::from(wanted->id)});
    }
}

// Decides for one path: nothing to do, written, removed, kept or left for the index to tell.
Result<void, GitError> plan_path(const Repository& repository, const stdfs::path& workdir,
                                 const std::string& path, const std::optional<Version>& wanted,
                                 const ObjectId& target, const std::vector<Known>& known,
                                 const Recorded& recorded, bool file_modes, Plan& plan) {
    std::vector<std::optional<Version>> versions;
    for (const Known& other : known) {
        versions.push_back(version_in(other.tree.get(), other.commit, path));
    }
    const RecordedAt& at = recorded.at(path);
    // A blob a checkout wrote that no commit holds there: a rebase step's merge.
    for (const checkout_journal::Partial* written : at.written) {
        git_oid blob;
        written->blob.to(blob);
        versions.push_back(Version{wanted ? wanted->mode : GIT_FILEMODE_BLOB, blob, target});
    }
    // A submodule's folder is not the checkout's to write.
    const auto is_submodule = [](const std::optional<Version>& v) {
        return v && v->mode == GIT_FILEMODE_COMMIT;
    };
    if (is_submodule(wanted) || std::any_of(versions.begin(), versions.end(), is_submodule)) {
        return Ok{};
    }
    plan.settled.push_back(path);
    if (const auto blocker = blocker_of(workdir, path, plan)) {
        // Paths under one folder sort together: the folder is named once.
        if (plan.kept.empty() || plan.kept.back() != *blocker) plan.kept.push_back(*blocker);
        return Ok{};
    }
    FileAt file(repository, workdir, path, file_modes);
    if (TRY(file.holds(wanted))) return Ok{};
    versions.push_back(wanted);
    bool left_by_checkout = false;
    for (const auto& version : versions) {
        if (TRY(file.holds(version))) {
            left_by_checkout = true;
            break;
        }
    }
    if (!left_by_checkout) left_by_checkout = TRY(left_unwritten(file, at, versions));
    // Hashed only where no comparison of bytes matched.
    if (!left_by_checkout) {
        left_by_checkout = std::any_of(versions.begin(), versions.end(), [&](const auto& version) {
            return file.cleaned_is(version);
        });
    }
    if (left_by_checkout) {
        take(plan, path, wanted, file.is_link());
        return Ok{};
    }
    Undecided undecided{path, wanted, file.is_link(), {}};
    for (const auto& version : versions) {
        if (version) undecided.versions.push_back(*version);
    }
    plan.undecided.push_back(std::move(undecided));
    return Ok{};
}

// The paths of `undecided` whose file is not unchanged in the index's sense. Unchanged is what
// git and a checkout take without reading the file: the index as the cut left it holds an entry
// for the path and its stat data still tells the file is that entry's (a file that changed since
// the index was written, or too soon before it, is read and hashed instead).
Result<std::unordered_set<std::string>, GitError> changed_in_index(
    const Repository& repository, git_index* index, const std::vector<Undecided>& undecided) {
    std::vector<char*> list;
    for (const Undecided& path : undecided) list.push_back(const_cast<char*>(path.path.c_str()));
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec = {list.data(), list.size()};
    git_diff* raw = nullptr;
    const int code = git_diff_index_to_workdir(&raw, repository.get(), index, &options);
    if (code < 0) return err(last_error(code));
    const DiffPtr diff(raw);
    std::unordered_set<std::string> changed;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        for (const char* path : {delta->old_file.path, delta->new_file.path}) {
            if (path != nullptr) changed.insert(path);
        }
    }
    return changed;
}

// Decides the paths no comparison of bytes could: a file unchanged in the index's sense whose
// entry there is one of its versions holds that version, though it may hold other bytes than a
// checkout writes now (say CRLF ends written under a core.autocrlf since unset): git sees no
// change there, and a checkout not cut off writes over it. Any other is kept, and so is a file
// whose entry tells git not to look at it (skip-worktree, assume-unchanged): libgit2 reports such
// an entry unchanged whatever its file holds, and a checkout not cut off refuses to write over
// one that holds something else.
Result<void, GitError> decide_by_index(const Repository& repository, git_index* index, Plan& plan) {
    if (plan.undecided.empty()) return Ok{};
    const auto changed = TRY(changed_in_index(repository, index, plan.undecided));
    for (const Undecided& path : plan.undecided) {
        const git_index_entry* entry = git_index_get_bypath(index, path.path.c_str(), 0);
        const LookFlags flags = entry != nullptr ? look_flags(*entry) : LookFlags{};
        const bool looked_at = flags.flags == 0 && flags.extended == 0;
        const auto is_entry = [&](const Version& version) {
            return git_oid_equal(&version.id, &entry->id) &&
                   static_cast<std::uint32_t>(version.mode) == entry->mode;
        };
        if (entry != nullptr && looked_at && !changed.contains(path.path) &&
            std::any_of(path.versions.begin(), path.versions.end(), is_entry)) {
            take(plan, path.path, path.wanted, path.is_link);
            continue;
        }
        plan.kept.push_back(path.path);
        if (!looked_at) plan.kept_flags.emplace(path.path, flags);
    }
    return Ok{};
}

// The files the checkout leaves out of a sparse working tree, as the index the cut left (read
// apart, without its lock) tells them.
class LeftOutFinder {
  public:
    LeftOutFinder(const Repository& repository, const stdfs::path& workdir)
        : m_definition(sparse_checkout::Definition::of(repository)), m_workdir(workdir) {
        git_index* raw = nullptr;
        if (git_index_open(&raw, repo::index_file(repository).c_str()) == 0) {
            m_index.reset(raw);
        }
        if (m_index && !sparse_checkout::may_leave_out(m_definition, m_index.get()))
            m_index.reset();
    }

    // The entry the path gets where the checkout to `target` leaves it out; none where it does
    // not (or cannot tell: a sparse checkout not in cone mode, which a checkout not cut off
    // refuses before it begins).
    std::optional<sparse_checkout::LeftOut> at(const std::string& path, git_tree* target) const {
        if (!m_index) return std::nullopt;
        const git_index_entry* entry = git_index_get_bypath(m_index.get(), path.c_str(), 0);
        if (!sparse_checkout::leaves_out(m_definition, m_workdir, entry, path).value_or(false)) {
            return std::nullopt;
        }
        return sparse_checkout::left_out_entry(entry, target, path);
    }

  private:
    sparse_checkout::Definition m_definition;
    const stdfs::path& m_workdir;
    IndexPtr m_index;
};

}  // namespace

Result<std::vector<std::string>, GitError> settle(const Repository& repository,
                                                  const ObjectId& target,
                                                  std::span<const ObjectId> known,
                                                  std::string_view journal,
                                                  checkout_mark::MarkedCheckout& underway) {
    const Recorded recorded(journal);
    const auto workdir = repository.workdir();
    if (!workdir) return err(GitError{-1, 0, "the repository has no working directory"});
    const TreePtr target_tree = TRY(sparse_checkout::commit_tree(repository, target));
    std::vector<Known> others;
    std::vector<std::string> paths;
    for (const ObjectId& commit : known) {
        const bool seen = std::any_of(others.begin(), others.end(),
                                      [&](const Known& other) { return other.commit == commit; });
        if (commit == target || seen) continue;
        others.push_back({commit, TRY(sparse_checkout::commit_tree(repository, commit))});
        TRY(add_differing(repository, others.back().tree.get(), target_tree.get(), paths));
    }
    for (const checkout_journal::Partial& file : recorded.written()) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    const bool file_modes = objects::file_modes_count(repository.get());
    Plan plan;
    const LeftOutFinder left_out(repository, *workdir);
    for (const std::string& path : paths) {
        if (auto left = left_out.at(path, target_tree.get())) {
            plan.left_out.push_back(std::move(*left));
            continue;
        }
        TRY(plan_path(repository, *workdir, path, version_in(target_tree.get(), target, path),
                      target, others, recorded, file_modes, plan));
    }
    // Held from here (held already where the command finishing the checkout took over the lock
    // the cut left) until the checkout is whole, as the checkout being finished held it.
    int code = underway.hold_index();
    if (code < 0) return err(last_error(code));
    // The index as the cut left it, read from its file.
    git_index* raw = nullptr;
    code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(last_error(code));
    const IndexPtr index(raw);
    code = git_index_read(index.get(), 1);
    if (code < 0) return err(last_error(code));
    TRY(decide_by_index(repository, index.get(), plan));
    for (const std::string& path : plan.to_remove) remove_file(*workdir, path);
    TRY(remove_links_to_files(repository, *workdir, plan.links_to_files, underway));
    // A folder where a file is to be written, still there once the files to remove are gone,
    // holds someone's files (an empty one goes): a checkout would delete it with them.
    std::erase_if(plan.to_write, [&](const std::string& path) {
        const stdfs::path full = *workdir / path;
        struct stat info {};
        if (::lstat(full.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        if (::rmdir(full.c_str()) == 0) return false;
        plan.kept.push_back(path);
        return true;
    });
    std::sort(plan.kept.begin(), plan.kept.end());

    TRY(set_entries(index.get(), target_tree.get(), target, plan.settled, plan.kept_flags));
    TRY(sparse_checkout::set_entries(index.get(), plan.left_out));
    TRY(write_files(repository, index.get(), plan.to_write, underway));
    code = underway.write_index();
    if (code < 0) return err(last_error(code));
    return plan.kept;
}

}  // namespace tarvic::git::settle
