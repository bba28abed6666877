// Diffs limited to the paths where their two sides differ.
#include "git/diff/tree_diff.h"

#include <git2.h>

#include <string_view>
#include <vector>

#include "git/diff/index_file.h"
#include "git/objects/lookup.h"
#include "git/repo.h"

namespace tarvic::git::diff {
namespace {

using objects::failure_text;

// The most literal paths a diff is limited to: libgit2 matches every entry against the list, so a
// longer one costs more than comparing everything.
constexpr std::size_t MAX_LISTED_PATHS = 4096;

std::size_t entry_count(const git_tree* tree) {
    return tree == nullptr ? 0 : git_tree_entrycount(tree);
}

Result<TreePtr, std::string> lookup_tree(const Repository& repository, const git_oid& id) {
    git_tree* raw = nullptr;
    const int code = git_tree_lookup(&raw, repository.get(), &id);
    if (code < 0) return err(failure_text(code));
    return TreePtr(raw);
}

// Both trees' entries walked side by side in the order git keeps them, nothing copied. The
// paths of the old side come first, those only in the new one after them; a name that is a file
// on one side and a folder on the other is listed once.
Result<void, std::string> compare(const Repository& repository, const git_tree* old_tree,
                                  const git_tree* new_tree, const std::string& prefix,
                                  std::vector<std::string>& paths) {
    const std::size_t old_count = entry_count(old_tree);
    const std::size_t new_count = entry_count(new_tree);
    std::vector<const git_tree_entry*> added;
    for (std::size_t i = 0, j = 0; i < old_count || j < new_count;) {
        const git_tree_entry* old_entry =
            i < old_count ? git_tree_entry_byindex(old_tree, i) : nullptr;
        const git_tree_entry* new_entry =
            j < new_count ? git_tree_entry_byindex(new_tree, j) : nullptr;
        const int order = old_entry == nullptr   ? 1
                          : new_entry == nullptr ? -1
                                                 : git_tree_entry_cmp(old_entry, new_entry);
        if (order < 0) {
            paths.push_back(prefix + git_tree_entry_name(old_entry));
            ++i;
            continue;
        }
        if (order > 0) {
            const char* name = git_tree_entry_name(new_entry);
            if (old_tree == nullptr || git_tree_entry_byname(old_tree, name) == nullptr) {
                added.push_back(new_entry);
            }
            ++j;
            continue;
        }
        ++i;
        ++j;
        const git_filemode_t old_mode = git_tree_entry_filemode(old_entry);
        const git_filemode_t new_mode = git_tree_entry_filemode(new_entry);
        if (git_oid_equal(git_tree_entry_id(old_entry), git_tree_entry_id(new_entry)) &&
            old_mode == new_mode) {
            continue;
        }
        const std::string path = prefix + git_tree_entry_name(old_entry);
        if (old_mode == GIT_FILEMODE_TREE && new_mode == GIT_FILEMODE_TREE) {
            const TreePtr old_sub = TRY(lookup_tree(repository, *git_tree_entry_id(old_entry)));
            const TreePtr new_sub = TRY(lookup_tree(repository, *git_tree_entry_id(new_entry)));
            TRY(compare(repository, old_sub.get(), new_sub.get(), path + "/", paths));
        } else {
            paths.push_back(path);
        }
    }
    for (const git_tree_entry* entry : added) paths.push_back(prefix + git_tree_entry_name(entry));
    return Ok{};
}

// The index's entries from `at` on that lie under `prefix`, walked beside the tree's entries in the
// order both keep (a folder sorts as its name and a slash, as its files' paths do in the index).
// Folders whose tree id the index's cache tree gives are passed over where the tree has the same.
class IndexWalk {
  public:
    IndexWalk(git_index* index, const CacheTree* cached)
        : m_index(index), m_count(git_index_entrycount(index)), m_cached(cached) {}

    Result<void, std::string> compare(const Repository& repository, const git_tree* tree,
                                      const std::string& prefix, std::vector<std::string>& paths) {
        if (prefix.empty() && tree != nullptr && is_cached("", *git_tree_id(tree))) return Ok{};
        // The entry's path, a folder's with a slash: where its files sort. Index entries before
        // it are the index's alone.
        std::string path;
        for (std::size_t i = 0; i < entry_count(tree); ++i) {
            const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
            const bool folder = git_tree_entry_filemode(entry) == GIT_FILEMODE_TREE;
            path.assign(prefix).append(git_tree_entry_name(entry));
            if (folder) path += '/';
            while (const git_index_entry* next = current(prefix)) {
                if (std::string_view(next->path) >= path) break;
                skip_path(paths);
            }
            if (folder) {
                if (current(path) == nullptr) {
                    paths.emplace_back(path, 0, path.size() - 1);
                    continue;
                }
                if (is_cached(path, *git_tree_entry_id(entry))) continue;
                const TreePtr sub = TRY(lookup_tree(repository, *git_tree_entry_id(entry)));
                TRY(compare(repository, sub.get(), path, paths));
                continue;
            }
            const git_index_entry* next = current(prefix);
            if (next == nullptr || next->path != path) {
                paths.push_back(path);
                continue;
            }
            const bool same =
                git_index_entry_stage(next) == 0 &&
                git_oid_equal(&next->id, git_tree_entry_id(entry)) &&
                next->mode == static_cast<std::uint32_t>(git_tree_entry_filemode(entry));
            if (same && !has_more_stages()) {
                ++m_at;
            } else {
                skip_path(paths);
            }
        }
        while (current(prefix) != nullptr) skip_path(paths);
        return Ok{};
    }

  private:
    // Whether the cache tree gives the folder `path` (with its final slash, none for the top) the
    // tree `id`, and the entries it counts are those at the walk's place that lie under it: if so,
    // the walk steps past them.
    bool is_cached(std::string_view path, const git_oid& id) {
        if (m_cached == nullptr) return false;
        const CachedTree* cached =
            m_cached->find(path.substr(0, path.empty() ? 0 : path.size() - 1));
        if (cached == nullptr || ObjectId::from(id) != cached->id) return false;
        const std::size_t end = m_at + cached->entries;
        const auto under = [&](std::size_t at) {
            return std::string_view(git_index_get_byindex(m_index, at)->path).starts_with(path);
        };
        if (cached->entries == 0 || end > m_count || !under(m_at) || !under(end - 1) ||
            (end < m_count && under(end))) {
            return false;
        }
        m_at = end;
        return true;
    }

    // The entry at the walk's place if it lies under `prefix`.
    const git_index_entry* current(const std::string& prefix) const {
        if (m_at >= m_count) return nullptr;
        const git_index_entry* entry = git_index_get_byindex(m_index, m_at);
        return std::string_view(entry->path).starts_with(prefix) ? entry : nullptr;
    }

    bool has_more_stages() const {
        if (m_at + 1 >= m_count) return false;
        return std::string_view(git_index_get_byindex(m_index, m_at + 1)->path) ==
               git_index_get_byindex(m_index, m_at)->path;
    }

    // Lists the entry's path as differing and steps past all its stages.
    void skip_path(std::vector<std::string>& paths) {
        const std::string path = git_index_get_byindex(m_index, m_at)->path;
        paths.push_back(path);
        while (m_at < m_count && git_index_get_byindex(m_index, m_at)->path == path) ++m_at;
    }

    git_index* m_index;
    std::size_t m_count;
    const CacheTree* m_cached;
    std::size_t m_at = 0;
};

// The diff `make` gives with `flags`, limited to the literal `paths`: an empty diff where there are
// none (no path at all would mean every path), the whole diff where there is no list or one longer
// than MAX_LISTED_PATHS.
template <class Make>
Result<DiffPtr, std::string> limited(const Repository& repository, std::uint32_t flags,
                                     const std::vector<std::string>* paths, const Make& make) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = flags;
    std::vector<char*> names;
    if (paths != nullptr && paths->size() <= MAX_LISTED_PATHS) {
        names.reserve(paths->size());
        for (const std::string& path : *paths) names.push_back(const_cast<char*>(path.c_str()));
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        options.pathspec = {names.data(), names.size()};
    }
    git_diff* raw = nullptr;
    const int code = paths != nullptr && paths->empty()
                         ? git_diff_tree_to_tree(&raw, repository.get(), nullptr, nullptr, &options)
                         : make(&raw, options);
    if (code < 0) return err(failure_text(code));
    return DiffPtr(raw);
}

}  // namespace

Result<std::optional<std::vector<std::string>>, std::string> changed_paths(
    const Repository& repository, const git_tree* tree, git_index* index, const CacheTree* cached) {
    if ((git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) return std::nullopt;
    std::vector<std::string> paths;
    IndexWalk walk(index, cached);
    TRY(walk.compare(repository, tree, "", paths));
    return std::optional(std::move(paths));
}

Result<std::vector<std::string>, std::string> changed_paths(const Repository& repository,
                                                            const git_tree* old_tree,
                                                            const git_tree* new_tree) {
    std::vector<std::string> paths;
    TRY(compare(repository, old_tree, new_tree, "", paths));
    return paths;
}

Result<DiffPtr, std::string> tree_to_tree(const Repository& repository, git_tree* old_tree,
                                          git_tree* new_tree, std::uint32_t flags) {
    const std::vector<std::string> paths = TRY(changed_paths(repository, old_tree, new_tree));
    return limited(repository, flags, &paths, [&](git_diff** raw, const git_diff_options& options) {
        return git_diff_tree_to_tree(raw, repository.get(), old_tree, new_tree, &options);
    });
}

Result<DiffPtr, std::string> tree_to_index(const Repository& repository, git_tree* tree,
                                           git_index* index, std::uint32_t flags,
                                           const IndexFile* checked,
                                           const std::vector<std::string>* paths) {
    const auto make = [&](git_diff** raw, const git_diff_options& options) {
        return git_diff_tree_to_index(raw, repository.get(), tree, index, &options);
    };
    if (checked == nullptr) return limited(repository, flags, nullptr, make);
    if (paths != nullptr) return limited(repository, flags, paths, make);
    // libgit2 compares every entry of both sides; the paths where they differ are found first.
    const CacheTree* cached = checked->cache_tree ? &*checked->cache_tree : nullptr;
    const auto changed = TRY(changed_paths(repository, tree, index, cached));
    return limited(repository, flags, changed ? &*changed : nullptr, make);
}

Result<DiffPtr, std::string> index_to_workdir(const Repository& repository, git_index* index,
                                              std::uint32_t flags,
                                              const std::vector<std::string>* paths) {
    return limited(repository, flags, paths, [&](git_diff** raw, const git_diff_options& options) {
        return git_diff_index_to_workdir(raw, repository.get(), index, &options);
    });
}

}  // namespace tarvic::git::diff
