// The artifact a command works on, inferred from the working directory: its worktree folder or the
// artifact branch checked out there, with a guard against a worktree of another project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace tarvic::git {

class ContextError {
  public:
    enum class Kind { NoArtifactId, ForeignWorktree };

    static ContextError no_artifact_id() { return ContextError(Kind::NoArtifactId, {}, {}); }
    static ContextError foreign_worktree(std::filesystem::path worktree_root,
                                         std::filesystem::path code_root) {
        return ContextError(Kind::ForeignWorktree, std::move(worktree_root), std::move(code_root));
    }

    Kind kind() const { return m_kind; }
    // The other project's code root and the active one (ForeignWorktree only).
    const std::filesystem::path& worktree_root() const { return m_worktree_root; }
    const std::filesystem::path& code_root() const { return m_code_root; }
    std::string message() const;

  private:
    ContextError(Kind kind, std::filesystem::path worktree_root, std::filesystem::path code_root)
        : m_kind(kind),
          m_worktree_root(std::move(worktree_root)),
          m_code_root(std::move(code_root)) {}

    Kind m_kind;
    std::filesystem::path m_worktree_root;
    std::filesystem::path m_code_root;
};

}  // namespace tarvic::git

namespace tarvic::git::context {

// The artifact id: a foreign worktree fails even with an explicit id; a non-empty explicit id is
// the answer; else the "artifact/<id>" branch checked out in the code root or one of its
// worktrees (also while it is being rebased); else the worktree folder the directory lies in.
Result<std::string, ContextError> resolve_artifact_id(const std::optional<std::string>& explicit_id,
                                                      const std::filesystem::path& cwd,
                                                      const std::filesystem::path& code_root);

// The repository to act on: the worktree the directory lies in (when its folder still exists),
// else the code root.
Result<std::filesystem::path, ContextError> repo_path_for_cwd(
    const std::filesystem::path& cwd, const std::filesystem::path& code_root);

// "{code_root}/.worktrees/{id}" when that is a directory, else the code root (also for an id the
// artifact-id check refuses).
std::filesystem::path worktree_path_for(const std::filesystem::path& code_root,
                                        const std::string& artifact_id);

// The code root owning the nearest ".worktrees" folder above the directory, when that is not the
// active code root.
std::optional<std::filesystem::path> foreign_worktree_root(const std::filesystem::path& cwd,
                                                           const std::filesystem::path& code_root);

// The folder name below "{code_root}/.worktrees" that contains the directory.
std::optional<std::string> artifact_id_from_worktree_cwd(const std::filesystem::path& cwd,
                                                         const std::filesystem::path& code_root);

}  // namespace tarvic::git::context
