// The files a checkout leaves out of a sparse working tree: the definition read from the
// worktree's configuration and pattern file, each path placed, and the entries of those left out.
#include "git/recovery/sparse_checkout.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "git/objects/lookup.h"
#include "git/objects/mapped_file.h"
#include "git/repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::sparse_checkout {
namespace {

namespace stdfs = std::filesystem;

// A missing configuration, a name not set and a value that is no boolean all come back as nullopt,
// apart from a set `false`, so that callers can fall back to another file or to their own default.
std::optional<bool> config_bool(git_config* config, const char* name) {
    int value = 0;
    if (config == nullptr || git_config_get_bool(&value, config, name) < 0) return std::nullopt;
    return value != 0;
}

// The repository's configuration and, where `extensions.worktreeConfig` is set, the worktree's own
// `config.worktree`, which git reads over it.
struct Settings {
    ConfigPtr common;
    ConfigPtr worktree;

    std::optional<bool> get(const char* name) const {
        // A value the worktree sets wins even when it is false; only where it sets none is the
        // shared configuration asked.
        if (auto own = config_bool(worktree.get(), name)) return own;
        return config_bool(common.get(), name);
    }
};

// Failures are not reported: a configuration that cannot be opened stays null, which `config_bool`
// reads as setting nothing, so the repository then counts as not sparse.
Settings settings_of(git_repository* repository) {
    Settings settings;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) == 0) settings.common.reset(raw);
    if (!config_bool(settings.common.get(), "extensions.worktreeconfig").value_or(false)) {
        return settings;
    }
    // In a linked worktree `git_repository_path` is that worktree's own git directory, so each
    // worktree finds its own file here.
    const stdfs::path own = stdfs::path(git_repository_path(repository)) / "config.worktree";
    std::error_code error;
    if (stdfs::exists(own, error) && git_config_open_ondisk(&raw, own.c_str()) == 0) {
        settings.worktree.reset(raw);
    }
    return settings;
}

// The pattern file of the worktree whose git directory is `git_dir`.
stdfs::path patterns_file(const stdfs::path& git_dir) {
    return git_dir / "info" / "sparse-checkout";
}

// A pattern's folder with git's escapes taken out; none where a wildcard is left in it.
std::optional<std::string> unescaped(std::string_view folder) {
    // Turns `a\*b` into `a*b`, while a bare `a*b` gives none, since it may match several folders.
    // A backslash that ends the text has nothing to escape and is kept.
    std::string out;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == '\\' && i + 1 < folder.size()) {
            out += folder[++i];
        } else if (folder[i] == '*' || folder[i] == '?' || folder[i] == '[') {
            return std::nullopt;
        } else {
            out += folder[i];
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Whether nothing stands at the path, as git finds a file left out.
bool absent(const stdfs::path& workdir, const char* path) {
    struct stat info {};
    // `lstat` does not follow links, so a dangling link counts as something standing there.
    // ENOTDIR means a parent is a file, so nothing can be below it. Any other failure, such as a
    // folder that may not be searched, counts as not absent.
    return ::lstat((workdir / path).c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Adds the path of every file of the tree.
Result<void, GitError> add_tree_paths(git_tree* tree, std::vector<std::string>& paths) {
    // A null tree stands for no files and adds none.
    if (tree == nullptr) return Ok{};
    const int code = git_tree_walk(
        tree, GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* entry, void* payload) {
            // Returning 0 for a folder lets the walk go down into it; a positive value would skip
            // what it holds. `root` already ends in a slash, so `lib/` and `x.txt` join to
            // `lib/x.txt`.
            if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 0;
            static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) +
                                                                       git_tree_entry_name(entry));
            return 0;
        },
        &paths);
    if (code < 0) return err(last_error(code));
    return Ok{};
}

// The version of the file at `path` in the tree; none where it has no file there.
std::optional<std::pair<std::uint32_t, ObjectId>> version_in(git_tree* tree,
                                                             const std::string& path) {
    git_tree_entry* raw = nullptr;
    if (tree == nullptr || git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) return std::nullopt;
    const std::unique_ptr<git_tree_entry, void (*)(git_tree_entry*)> entry(raw,
                                                                           git_tree_entry_free);
    if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(git_tree_entry_filemode(entry.get())),
                     ObjectId::from(*git_tree_entry_id(entry.get()))};
}

// The paths at which the two trees differ.
Result<std::vector<std::string>, GitError> differing(const Repository& repository, git_tree* from,
                                                     git_tree* to) {
    git_diff* raw = nullptr;
    // No rename detection is run on the diff, so a moved file gives both its old path and its new
    // one.
    const int code = git_diff_tree_to_tree(&raw, repository.get(), from, to, nullptr);
    if (code < 0) return err(last_error(code));
    const DiffPtr diff(raw);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        paths.emplace_back(delta->new_file.path != nullptr ? delta->new_file.path
                                                           : delta->old_file.path);
    }
    return paths;
}

bool has_skip_worktree(git_index* index) {
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        if ((git_index_get_byindex(index, i)->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) !=
            0) {
            return true;
        }
    }
    return false;
}

// The entry of the file at `path` left out, whose entry was `entry` (null for none), for its
// `version` in the checkout's tree.
LeftOut left_out_as(const git_index_entry* entry,
                    std::optional<std::pair<std::uint32_t, ObjectId>> version,
                    const std::string& path) {
    // Only the assume-unchanged bit is carried over. The other bits hold the name's length and the
    // conflict stage, so the new entry is at stage 0.
    const std::uint16_t flags =
        entry != nullptr ? static_cast<std::uint16_t>(entry->flags & GIT_INDEX_ENTRY_VALID) : 0;
    return {path, std::move(version), flags};
}

}  // namespace

Result<TreePtr, GitError> commit_tree(const Repository& repository, const ObjectId& commit) {
    auto tree = objects::commit_tree(repository, commit);
    if (!tree.ok()) return err(GitError{-1, 0, std::move(tree).error()});
    return std::move(tree).value();
}

// There are three outcomes: off; on with a cone; and on without one, when cone mode is not set or
// the pattern file cannot be read or parsed. `leaves_out` answers nullopt in the last case for a
// path without an entry.
Definition Definition::of(const Repository& repository) {
    Definition definition;
    const Settings settings = settings_of(repository.get());
    definition.m_on = settings.get("core.sparsecheckout").value_or(false);
    if (!definition.m_on || !settings.get("core.sparsecheckoutcone").value_or(false)) {
        return definition;
    }
    auto patterns = platform::read_file(patterns_file(git_repository_path(repository.get())));
    if (patterns.ok()) definition.m_cone = parse_cone(*patterns);
    return definition;
}

std::optional<Definition::Cone> Definition::parse_cone(std::string_view patterns) {
    Cone cone;
    bool top_files = false;
    bool no_top_folders = false;
    while (!patterns.empty()) {
        const std::size_t end = patterns.find('\n');
        std::string_view line = patterns.substr(0, end);
        // A last line without a newline uses up the rest, which ends the loop.
        patterns.remove_prefix(end == std::string_view::npos ? patterns.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        if (line == "/*") {
            top_files = true;
        } else if (line == "!/*/") {
            no_top_folders = true;
        } else if (line.starts_with("!/") && line.ends_with("/*/") && line.size() > 5) {
            // A folder taken before, only its own files taken.
            const auto folder = unescaped(line.substr(2, line.size() - 5));
            // The folder must have been taken by an earlier line; the erase moves it out of
            // `whole`, where it would still take everything below it.
            if (!folder || cone.whole.erase(*folder) == 0) return std::nullopt;
            cone.own_files.insert(*folder);
        } else if (line.starts_with('/') && line.ends_with('/') && line.size() > 2) {
            const auto folder = unescaped(line.substr(1, line.size() - 2));
            if (!folder) return std::nullopt;
            cone.whole.insert(*folder);
        } else {
            return std::nullopt;
        }
    }
    // Without both top lines the patterns do not say that top-level files are in and other folders
    // out, which `in_cone` relies on.
    if (!top_files || !no_top_folders) return std::nullopt;
    return cone;
}

// With `own_files` {lib} and `whole` {lib/sub}, `lib/x.txt` is in by its direct folder,
// `lib/sub/deep/y.txt` by its ancestor `lib/sub`, and `lib/other/z.txt` is out. A file at the top
// is always in.
bool Definition::in_cone(std::string_view path) const {
    if (!m_cone) return true;
    const std::size_t last = path.rfind('/');
    if (last == std::string_view::npos) return true;
    if (m_cone->own_files.contains(std::string(path.substr(0, last)))) return true;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (m_cone->whole.contains(std::string(path.substr(0, slash)))) return true;
    }
    return false;
}

// For a path with an entry the entry's skip-worktree bit decides and the patterns are not asked;
// they place only paths the index does not have. Either way a file that stands in the working tree
// is not left out. Nullopt means the path cannot be placed.
std::optional<bool> leaves_out(const Definition& definition, const stdfs::path& workdir,
                               const git_index_entry* entry, const std::string& path) {
    if (entry != nullptr) {
        return (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0 &&
               absent(workdir, path.c_str());
    }
    if (!definition.on()) return false;
    if (!definition.cone()) return std::nullopt;
    return !definition.in_cone(path) && absent(workdir, path.c_str());
}

LeftOut left_out_entry(const git_index_entry* entry, git_tree* to, const std::string& path) {
    return left_out_as(entry, version_in(to, path), path);
}

// An empty optional means no file is left out. Otherwise `left_out` holds the differing paths to
// skip, and `paths` every other path of the index and both trees, sorted and without duplicates.
// Nothing is written, so a refusal leaves the repository as it was.
Result<std::optional<Plan>, GitError> plan(const Repository& repository,
                                           const Definition& definition, git_index* index,
                                           git_tree* from, git_tree* to) {
    const auto workdir = repository.workdir();
    if (!workdir) return std::optional<Plan>();
    if (!definition.on() && !has_skip_worktree(index)) return std::optional<Plan>();
    Plan made;
    std::unordered_set<std::string> left;
    for (const std::string& path : TRY(differing(repository, from, to))) {
        const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
        // Neither an entry nor a file to place; a version looked up once.
        std::optional<std::pair<std::uint32_t, ObjectId>> version;
        // With an entry the version is not looked up yet, as it is needed only if the file turns
        // out to be left out.
        if (entry == nullptr && !(version = version_in(to, path))) continue;
        const auto out = leaves_out(definition, *workdir, entry, path);
        if (!out) return err(GitError{-1, 0, sparse_refusal_text(repo::shown_workdir(repository))});
        if (!*out) continue;
        // The version stays empty where `to` has no such file; `set_entries` then removes the
        // entry.
        if (entry != nullptr) version = version_in(to, path);
        made.left_out.push_back(left_out_as(entry, std::move(version), path));
        left.insert(path);
    }
    if (made.left_out.empty()) return std::optional<Plan>();
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        made.paths.emplace_back(git_index_get_byindex(index, i)->path);
    }
    TRY(add_tree_paths(from, made.paths));
    TRY(add_tree_paths(to, made.paths));
    std::erase_if(made.paths, [&](const std::string& path) { return left.contains(path); });
    // `unique` drops only neighbours that are equal, so the sort has to come first; a path in the
    // index and both trees was added three times.
    std::sort(made.paths.begin(), made.paths.end());
    made.paths.erase(std::unique(made.paths.begin(), made.paths.end()), made.paths.end());
    return std::optional<Plan>(std::move(made));
}

// Runs `plan` only for its refusal and drops the result, so that a checkout that cannot be placed
// fails before it starts.
Result<void, GitError> check(const Repository& repository, const ObjectId& from,
                             const ObjectId& to) {
    // Only a sparse checkout's patterns can leave a file out that cannot be placed.
    const Definition definition = Definition::of(repository);
    if (!definition.on()) return Ok{};
    git_index* raw = nullptr;
    int code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(last_error(code));
    const IndexPtr index(raw);
    // Without force, the index is read again only if its file changed on disk.
    if ((code = git_index_read(index.get(), 0)) < 0) return err(last_error(code));
    const TreePtr from_tree = TRY(commit_tree(repository, from));
    const TreePtr to_tree = TRY(commit_tree(repository, to));
    TRY(plan(repository, definition, index.get(), from_tree.get(), to_tree.get()));
    return Ok{};
}

// Changes the index in memory only; writing it is left to the caller. A failure returns at once,
// with the entries set before it still changed.
Result<void, GitError> set_entries(git_index* index, const std::vector<LeftOut>& left_out) {
    for (const LeftOut& file : left_out) {
        if (!file.version) {
            const int code = git_index_remove(index, file.path.c_str(), 0);
            // The path may never have had an entry, so not finding one is no failure.
            if (code < 0 && code != GIT_ENOTFOUND) return err(last_error(code));
            continue;
        }
        git_index_entry entry{};
        entry.mode = file.version->first;
        file.version->second.to(entry.id);
        entry.path = file.path.c_str();
        entry.flags = file.flags;
        // Without this bit git would report the file, absent from the working tree, as deleted.
        entry.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
        const int code = git_index_add(index, &entry);
        if (code < 0) return err(last_error(code));
    }
    return Ok{};
}

bool may_leave_out(const Definition& definition, git_index* index) {
    return definition.on() || has_skip_worktree(index);
}

// Answers from the first eight bytes of the index file, without loading its entries. Skip-worktree
// bits need the extended flags, which version 2 of the format lacks: `DIRC` followed by 2 means
// no, a version of 3 or 4 means maybe. A missing index has no entries; any other failure or a
// short header answers true, the careful side.
bool may_leave_out(const Repository& repository, const Definition& definition) {
    if (definition.on()) return true;
    auto fd = platform::open_fd(repo::index_file(repository), O_RDONLY);
    if (!fd.ok()) return fd.error() != std::errc::no_such_file_or_directory;
    char header[8];
    auto read = platform::read_full(fd->get(), header, sizeof header);
    return !read.ok() || *read != sizeof header || std::string_view(header, 4) != "DIRC" ||
           big_endian32(header + 4) != 2;
}

// The text says that nothing was changed, so it fits only before a checkout writes; `plan` returns
// it having only read.
std::string sparse_refusal_text(std::string_view workdir) {
    return std::string(workdir) +
           " is a sparse checkout whose patterns are not in cone mode: this program cannot tell "
           "which of the files the checkout adds they leave out. Nothing was changed; set it up "
           "in cone mode (`git sparse-checkout set --cone` with the folders to keep) or run `git "
           "sparse-checkout disable`, and try again.";
}

}  // namespace tarvic::git::sparse_checkout
