// What a checkout leaves out of a working tree, as git leaves it out of a sparse checkout: a file
// whose index entry has skip-worktree and that is absent stays absent while its entry takes the
// new version, skip-worktree kept; a file the new version adds outside a cone-mode sparse
// checkout's cone gets an entry with skip-worktree and no file. libgit2 1.5 knows no sparse
// checkout (it would write all of them), so its checkout is given every other path alone, and the
// entries of the files left out are set here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

struct git_index;
struct git_index_entry;
struct git_tree;

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::sparse_checkout {

// A working tree's sparse checkout as git keeps it: on where `core.sparseCheckout` is (read from
// the worktree's own `config.worktree` first where `extensions.worktreeConfig` is set, which
// libgit2 1.5 does not read), and, in cone mode, the folders the patterns of
// `{git directory}/info/sparse-checkout` take whole and those whose own files they take.
class Definition {
  public:
    static Definition of(const Repository& repository);

    bool on() const { return m_on; }
    // The patterns are cone mode's, read here.
    bool cone() const { return m_cone.has_value(); }
    // Whether the cone takes the file at `path` (a cone-mode definition only): a file at the
    // top, in a folder taken whole or below one, or directly in a folder whose files it takes.
    bool in_cone(std::string_view path) const;

    // The cone read from a pattern file's text; none where a line is not one cone mode writes
    // ("/*", "!/*/", "/{folder}/", "!/{folder}/*/", comments and blank lines).
    struct Cone {
        std::unordered_set<std::string> whole;
        std::unordered_set<std::string> own_files;
    };
    static std::optional<Cone> parse_cone(std::string_view patterns);

  private:
    bool m_on = false;
    std::optional<Cone> m_cone;
};

// Whether a checkout leaves the file at `path` out of the working tree `workdir`, given its
// stage-0 index entry `entry` (null where there is none): an entry with skip-worktree whose file
// is absent, or, where there is no entry, a path outside the cone of a cone-mode `definition`.
// None where that cannot be told: no entry, in a sparse checkout not in cone mode.
std::optional<bool> leaves_out(const Definition& definition, const std::filesystem::path& workdir,
                               const git_index_entry* entry, const std::string& path);

// A path the checkout leaves out of the working tree, and the entry it gets.
struct LeftOut {
    std::string path;
    // The new version's mode and blob; none where it has no file there (the entry goes).
    std::optional<std::pair<std::uint32_t, ObjectId>> version;
    // The entry's assume-unchanged flag, kept.
    std::uint16_t flags = 0;
};

// The entry a checkout to the tree `to` gives the file at `path` it leaves out, whose entry was
// `entry` (null for none): `to`'s version, the assume-unchanged flag kept.
LeftOut left_out_entry(const git_index_entry* entry, git_tree* to, const std::string& path);

// What a checkout from tree `from` to tree `to` (either null: empty) over `index` does with the
// files it leaves out.
struct Plan {
    // Every other path of the index and of both trees, for libgit2's checkout (taken literally),
    // in byte order.
    std::vector<std::string> paths;
    std::vector<LeftOut> left_out;
};

// The plan for the working tree's `definition`; none where no file is left out, and the checkout
// runs as libgit2 runs it. Fails with
// GitError's message sparse_refusal_text where a file the checkout adds cannot be placed (a sparse
// checkout not in cone mode).
Result<std::optional<Plan>, GitError> plan(const Repository& repository,
                                           const Definition& definition, git_index* index,
                                           git_tree* from, git_tree* to);

// Whether a checkout from the commit `from` to the commit `to` can be made over the working tree
// and its index as they are (the index read only in a sparse checkout): fails with GitError's
// message sparse_refusal_text where plan() would,
// and with libgit2's error where the index or a commit cannot be read. For a command to refuse
// before it marks or changes anything.
Result<void, GitError> check(const Repository& repository, const ObjectId& from,
                             const ObjectId& to);

// The tree of the commit; the lookup's failure, whose text names libgit2's class and code already,
// as GitError's message.
Result<TreePtr, GitError> commit_tree(const Repository& repository, const ObjectId& commit);

// Gives the entries of the files left out their new versions (or removes them), skip-worktree set,
// stat data empty.
Result<void, GitError> set_entries(git_index* index, const std::vector<LeftOut>& left_out);

// Whether a checkout into the working tree could leave a file out: its `definition` is a sparse
// checkout's, or an entry of `index` has skip-worktree.
bool may_leave_out(const Definition& definition, git_index* index);
// The same found without reading the index, where it may answer true for none: the index file
// is of a version other than 2 (git writes version 2 wherever no entry has skip-worktree) or
// cannot be read.
bool may_leave_out(const Repository& repository, const Definition& definition);

// "{workdir} is a sparse checkout whose patterns are not in cone mode: this program cannot tell
// which of the files the checkout adds they leave out. Nothing was changed; set it up in cone
// mode (`git sparse-checkout set --cone` with the folders to keep) or run `git sparse-checkout
// disable`, and try again."
std::string sparse_refusal_text(std::string_view workdir);

}  // namespace tarvic::git::sparse_checkout
