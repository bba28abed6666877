// Tree-to-tree diffs limited to the paths where the trees differ.
#include "git/diff/tree_diff.h"

#include <git2.h>

#include <map>

#include "git/objects.h"
#include "git/repo.h"

namespace tarvic::git::diff {
namespace {

using objects::failure_text;

struct Entry {
    git_oid id;
    git_filemode_t mode;
};

std::map<std::string, Entry> entries_of(const git_tree* tree) {
    std::map<std::string, Entry> entries;
    if (tree == nullptr) return entries;
    const std::size_t count = git_tree_entrycount(tree);
    for (std::size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        entries.emplace(git_tree_entry_name(entry),
                        Entry{*git_tree_entry_id(entry), git_tree_entry_filemode(entry)});
    }
    return entries;
}

Result<TreePtr, std::string> lookup_tree(const Repository& repository, const git_oid& id) {
    git_tree* raw = nullptr;
    const int code = git_tree_lookup(&raw, repository.get(), &id);
    if (code < 0) return err(failure_text(code));
    return TreePtr(raw);
}

Result<void, std::string> compare(const Repository& repository, const git_tree* old_tree,
                                  const git_tree* new_tree, const std::string& prefix,
                                  std::vector<std::string>& paths) {
    const auto old_entries = entries_of(old_tree);
    auto new_entries = entries_of(new_tree);
    for (const auto& [name, old_entry] : old_entries) {
        const auto found = new_entries.find(name);
        const std::string path = prefix + name;
        if (found == new_entries.end()) {
            paths.push_back(path);
            continue;
        }
        const Entry new_entry = found->second;
        new_entries.erase(found);
        if (git_oid_equal(&old_entry.id, &new_entry.id) && old_entry.mode == new_entry.mode) {
            continue;
        }
        if (old_entry.mode == GIT_FILEMODE_TREE && new_entry.mode == GIT_FILEMODE_TREE) {
            const TreePtr old_sub = TRY(lookup_tree(repository, old_entry.id));
            const TreePtr new_sub = TRY(lookup_tree(repository, new_entry.id));
            TRY(compare(repository, old_sub.get(), new_sub.get(), path + "/", paths));
        } else {
            paths.push_back(path);
        }
    }
    for (const auto& [name, entry] : new_entries) paths.push_back(prefix + name);
    return Ok{};
}

}  // namespace

Result<std::vector<std::string>, std::string> changed_paths(const Repository& repository,
                                                            const git_tree* old_tree,
                                                            const git_tree* new_tree) {
    std::vector<std::string> paths;
    TRY(compare(repository, old_tree, new_tree, "", paths));
    return paths;
}

Result<DiffPtr, std::string> tree_to_tree(const Repository& repository, git_tree* old_tree,
                                          git_tree* new_tree, std::uint32_t flags) {
    std::vector<std::string> paths = TRY(changed_paths(repository, old_tree, new_tree));
    git_diff_options limited;
    git_diff_options_init(&limited, GIT_DIFF_OPTIONS_VERSION);
    limited.flags = flags | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    std::vector<char*> names;
    names.reserve(paths.size());
    for (std::string& path : paths) names.push_back(path.data());
    limited.pathspec = {names.data(), names.size()};
    git_diff* raw = nullptr;
    // No path at all would mean every path: identical trees give an empty diff of nothing.
    const int code =
        paths.empty() ? git_diff_tree_to_tree(&raw, repository.get(), nullptr, nullptr, &limited)
                      : git_diff_tree_to_tree(&raw, repository.get(), old_tree, new_tree, &limited);
    if (code < 0) return err(failure_text(code));
    return DiffPtr(raw);
}

}  // namespace tarvic::git::diff
