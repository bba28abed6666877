// Opening repositories and reading HEAD through libgit2.
#include "git/repo.h"

#include <git2.h>

#include <fstream>
#include <sstream>

#include "base/unicode.h"

namespace tarvic::git {

std::filesystem::path Repository::git_dir() const { return git_repository_path(get()); }

std::optional<std::filesystem::path> Repository::workdir() const {
    const char* dir = git_repository_workdir(get());
    if (dir == nullptr) return std::nullopt;
    return std::filesystem::path(dir);
}

}  // namespace tarvic::git

namespace tarvic::git::repo {
namespace {

constexpr std::string_view HEADS_PREFIX = "refs/heads/";

// The branch a stopped interactive or merge rebase works on, from "rebase-merge/head-name".
std::optional<std::string> rebasing_branch(const Repository& repository) {
    std::ifstream file(repository.git_dir() / "rebase-merge" / "head-name", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::nullopt;
    const std::string text = content.str();
    const std::string_view trimmed = unicode::trim(text);
    if (!trimmed.starts_with(HEADS_PREFIX)) return std::nullopt;
    return std::string(trimmed.substr(HEADS_PREFIX.size()));
}

}  // namespace

Result<Repository, GitError> open(const std::filesystem::path& path) {
    ensure_initialized();
    git_repository* raw = nullptr;
    const int code =
        git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (code < 0) return err(last_error(code));
    return Repository(RepositoryPtr(raw));
}

Result<Repository, std::string> open_repository(const std::filesystem::path& path) {
    auto repository = open(path);
    if (!repository.ok()) {
        return err("Failed to open repository at '" + path.string() +
                   "': " + repository.error().text());
    }
    return std::move(repository).value();
}

std::optional<Repository> discover(const std::filesystem::path& path) {
    ensure_initialized();
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, path.c_str(), 0, nullptr) < 0) return std::nullopt;
    return Repository(RepositoryPtr(raw));
}

Result<std::string, std::string> get_current_branch_name(const Repository& repository) {
    git_reference* raw = nullptr;
    const int code = git_repository_head(&raw, repository.get());
    if (code < 0) return err("Failed to get HEAD: " + last_error(code).text());
    const ReferencePtr head(raw);
    if (git_reference_is_branch(head.get())) {
        const char* name = nullptr;
        if (git_branch_name(&name, head.get()) < 0 || name == nullptr ||
            !unicode::is_valid_utf8(name)) {
            return std::string("HEAD");
        }
        return std::string(name);
    }
    if (auto branch = rebasing_branch(repository)) return std::move(*branch);
    return err(std::string("Repository is in detached HEAD state"));
}

Result<bool, GitError> local_branch_exists(const Repository& repository, std::string_view name) {
    // A NUL would cut the name short and name another branch.
    if (name.find('\0') != std::string_view::npos) return false;
    git_reference* raw = nullptr;
    const std::string branch(name);
    const int code = git_branch_lookup(&raw, repository.get(), branch.c_str(), GIT_BRANCH_LOCAL);
    if (code == 0) {
        git_reference_free(raw);
        return true;
    }
    if (code == GIT_ENOTFOUND || code == GIT_EINVALIDSPEC) return false;
    return err(last_error(code));
}

}  // namespace tarvic::git::repo
