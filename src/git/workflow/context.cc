// Inferring the artifact from the working directory. Paths are compared in canonical form (links
// resolved) when they can be made canonical, else as given; every failure along the way only moves
// on to the next rule.
#include "git/workflow/context.h"

#include "base/utf8.h"
#include "git/artifact_id.h"
#include "git/repo.h"
#include "git/workflow/worktree.h"

namespace tarvic::git {

// Turns a working directory and the active code root into an artifact id or a repository path.
// Both resolving functions first ask foreign_worktree_root, so a directory in another project's
// worktree ends in an error before any other rule is tried. The id may then come from the
// checked-out branch or from the folder below `.worktrees`, while the path depends on that folder
// alone. No state is kept between calls: the file system and the repository are read afresh.
std::string ContextError::message() const {
    if (m_kind == Kind::NoArtifactId) {
        return "No artifact ID provided and could not infer one from the current branch "
               "(`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the "
               "ID explicitly.";
    }
    return "CWD is inside a Tarvic worktree under " + m_worktree_root.string() +
           " but the active project's code root is " + m_code_root.string() +
           ". Pick one \u2014 `cd` into the active project or pass an explicit project / repo path "
           "matching the worktree.";
}

}  // namespace tarvic::git

namespace tarvic::git::context {
namespace {

namespace stdfs = std::filesystem;

// canonical() needs the whole path to exist. The error_code overload reports a missing part
// instead of throwing, and the path then comes back as spelled, links included.
stdfs::path canonical_or_given(const stdfs::path& path) {
    std::error_code error;
    stdfs::path canonical = stdfs::canonical(path, error);
    return error ? path : canonical;
}

// Whether `path` lies below `folder` (component by component, never the folder itself); the first
// component below it when it does.
std::optional<stdfs::path> first_component_below(const stdfs::path& path,
                                                 const stdfs::path& folder) {
    auto it = path.begin();
    for (const auto& part : folder) {
        // Whole components are compared, so `/a/app2` is not below `/a/app`, as a test on the
        // text's beginning would have it. A path shorter than the folder runs out here and fails
        // too.
        if (it == path.end() || *it != part) return std::nullopt;
        ++it;
    }
    // A trailing separator of `folder` shows up as an empty last component; skip empty ones.
    while (it != path.end() && it->empty()) ++it;
    if (it == path.end()) return std::nullopt;
    return *it;
}

// The helper answers none for the folder itself, hence the separate equality test.
bool is_within(const stdfs::path& path, const stdfs::path& folder) {
    return path == folder || first_component_below(path, folder).has_value();
}

// The current branch of the repository holding `cwd`, when that repository is the code root or
// one of its worktrees.
std::optional<std::string> branch_of_own_repository(const stdfs::path& cwd,
                                                    const stdfs::path& code_root) {
    const auto repository = repo::discover(cwd);
    if (!repository) return std::nullopt;
    const auto workdir = repository->workdir();
    if (!workdir) return std::nullopt;
    const stdfs::path work = canonical_or_given(*workdir);
    const stdfs::path root = canonical_or_given(code_root);
    // A repository nested elsewhere in the code root, such as a vendored library, has its own
    // branches, which say nothing about this project's artifact.
    if (work != root && !is_within(work, canonical_or_given(code_root / ".worktrees"))) {
        return std::nullopt;
    }
    auto branch = repo::get_current_branch_name(*repository);
    if (!branch.ok()) return std::nullopt;
    return std::move(branch).value();
}

}  // namespace

std::optional<stdfs::path> foreign_worktree_root(const stdfs::path& cwd,
                                                 const stdfs::path& code_root) {
    const stdfs::path current = canonical_or_given(cwd);
    const stdfs::path root = canonical_or_given(code_root);
    // Starts at the parent, so standing in a `.worktrees` folder itself does not count as being in
    // a worktree. From `/p/other/.worktrees/T/deep` the second step finds `.worktrees` and the
    // owner is `/p/other`. The root directory is its own parent, so without the has_relative_path
    // test the loop would not end.
    for (stdfs::path dir = current.parent_path(); dir.has_relative_path();
         dir = dir.parent_path()) {
        if (dir.filename() != ".worktrees") continue;
        const stdfs::path owner = canonical_or_given(dir.parent_path());
        // The nearest `.worktrees` settles the matter; folders further up are not looked at.
        if (owner == root) return std::nullopt;
        return owner;
    }
    return std::nullopt;
}

std::optional<std::string> artifact_id_from_worktree_cwd(const stdfs::path& cwd,
                                                         const stdfs::path& code_root) {
    const auto below = first_component_below(canonical_or_given(cwd),
                                             canonical_or_given(code_root / ".worktrees"));
    if (!below) return std::nullopt;
    // A folder name may hold bytes that are not UTF-8, while the id is handed on as text.
    return utf8::lossy(below->string());
}

Result<std::string, ContextError> resolve_artifact_id(const std::optional<std::string>& explicit_id,
                                                      const stdfs::path& cwd,
                                                      const stdfs::path& code_root) {
    if (auto owner = foreign_worktree_root(cwd, code_root)) {
        return err(ContextError::foreign_worktree(std::move(*owner), code_root));
    }
    if (explicit_id && !explicit_id->empty()) return *explicit_id;
    if (auto branch = branch_of_own_repository(cwd, code_root)) {
        constexpr std::string_view PREFIX = "artifact/";
        // The size test keeps a bare prefix from giving an empty id. "artifact/TRV-abc123" loses
        // its first 9 characters and gives "TRV-abc123"; a branch of another form falls through to
        // the folder rule.
        if (branch->starts_with(PREFIX) && branch->size() > PREFIX.size()) {
            return branch->substr(PREFIX.size());
        }
    }
    if (auto id = artifact_id_from_worktree_cwd(cwd, code_root)) return std::move(*id);
    return err(ContextError::no_artifact_id());
}

Result<stdfs::path, ContextError> repo_path_for_cwd(const stdfs::path& cwd,
                                                    const stdfs::path& code_root) {
    if (auto owner = foreign_worktree_root(cwd, code_root)) {
        return err(ContextError::foreign_worktree(std::move(*owner), code_root));
    }
    if (auto id = artifact_id_from_worktree_cwd(cwd, code_root)) {
        // The id is a folder name here, so one that the artifact-id check refuses gives the code
        // root although the folder exists.
        return worktree_path_for(code_root, *id);
    }
    return code_root;
}

stdfs::path worktree_path_for(const stdfs::path& code_root, const std::string& artifact_id) {
    // A refusal is the true case, and it comes before the id becomes part of a path.
    if (artifact_id_refusal(artifact_id)) return code_root;
    const stdfs::path path = worktree::default_worktree_path(code_root, artifact_id);
    std::error_code error;
    // With the error_code a failed lookup counts as "not a directory" instead of throwing, and
    // leads to the code root.
    return stdfs::is_directory(path, error) ? path : code_root;
}

}  // namespace tarvic::git::context
