// The input files of the current branch and the configured user name, and the attributes files.
#include "git/inputs.h"

#include <git2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "git/handles.h"
#include "git/repo.h"

namespace tarvic::git::inputs {
namespace {

namespace stdfs = std::filesystem;

// The ".git" entries looked for from `dir` upwards, up to the working directory of the repository
// found there, or up to the root when none was found.
void add_discovery(std::vector<stdfs::path>& inputs, const stdfs::path& dir,
                   const std::optional<Repository>& found) {
    // With no repository, or one without a working directory, `stop` stays empty and the walk ends
    // at the root instead.
    std::error_code error;
    stdfs::path stop;
    if (found && found->workdir()) stop = stdfs::weakly_canonical(*found->workdir(), error);
    // A working directory path may end in a slash, which leaves it without a file name:
    // "/srv/app/" becomes "/srv/app", the form the walk's parent_path() steps produce. Otherwise
    // the comparison with `at` would miss it and the walk would run on to the root. "/" itself is
    // left as it is.
    if (!stop.empty() && stop.has_relative_path() && !stop.has_filename())
        stop = stop.parent_path();
    for (stdfs::path at = stdfs::weakly_canonical(dir, error);; at = at.parent_path()) {
        inputs.push_back(at / ".git");
        // Tested after the push, so the last folder's entry is listed too: from /srv/app/src with
        // `stop` /srv/app, the result is /srv/app/src/.git and /srv/app/.git. The root is its own
        // parent, which ends the walk when `stop` is never met.
        if (at == stop || at == at.parent_path()) break;
    }
}

stdfs::path common_dir(const Repository& repository) {
    const char* common = git_repository_commondir(repository.get());
    return common != nullptr ? stdfs::path(common) : repository.git_dir();
}

// Each directory of libgit2's search path of a configuration level, with the file name of that
// level.
void add_search_path(std::vector<stdfs::path>& inputs, git_config_level_t level,
                     const char* file_name) {
    git_buf buffer = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buffer) == 0 && buffer.ptr != nullptr) {
        std::string_view list(buffer.ptr, buffer.size);
        while (!list.empty()) {
            // The last directory has no colon after it, so npos is cut to the length. For "/a:/b",
            // the first round takes "/a" and removes 3 characters; the second takes "/b" and
            // removes min(3, 2) = 2, which empties the list. Empty parts are skipped.
            const std::size_t end = std::min(list.find(':'), list.size());
            if (end > 0) inputs.push_back(stdfs::path(list.substr(0, end)) / file_name);
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
    git_buf_dispose(&buffer);
}

// The files named by "include.path" and "includeIf.<condition>.path": a relative name is tried
// against the folder of every configuration file listed before it.
void add_includes(std::vector<stdfs::path>& inputs, git_config* config) {
    git_config_iterator* raw = nullptr;
    if (git_config_iterator_glob_new(&raw, config, "^include(if\\..*)?\\.path$") < 0) return;
    // Collected before the loop because the loop appends to `inputs`: iterating over it there
    // would invalidate the iterators, and the paths appended add no folders of their own.
    std::vector<stdfs::path> folders;
    for (const stdfs::path& input : inputs) folders.push_back(input.parent_path());
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, raw) == 0) {
        std::string value = entry->value != nullptr ? entry->value : "";
        if (value.starts_with("~/")) {
            const char* home = ::getenv("HOME");
            // Only the "~" is dropped, so with HOME=/home/u the value "~/x" becomes "/home/u/x".
            value = std::string(home != nullptr ? home : "") + value.substr(1);
        }
        if (value.empty()) continue;
        const stdfs::path named(value);
        if (named.is_absolute()) {
            inputs.push_back(named);
        } else {
            for (const stdfs::path& folder : folders) inputs.push_back(folder / named);
        }
    }
    git_config_iterator_free(raw);
}

}  // namespace

std::vector<stdfs::path> current_branch_inputs(const stdfs::path& dir) {
    std::vector<stdfs::path> inputs;
    const std::optional<Repository> repository = repo::discover(dir);
    // Comes before the early return, so that without a repository the answer still depends on the
    // places where one could appear.
    add_discovery(inputs, dir, repository);
    if (!repository) return inputs;
    // In a linked worktree, HEAD and the rebase state are the worktree's own, while packed and
    // loose branch references live in the common directory; elsewhere both directories are the
    // same.
    const stdfs::path git_dir = repository->git_dir();
    const stdfs::path common = common_dir(*repository);
    inputs.push_back(git_dir / "HEAD");
    inputs.push_back(common / "packed-refs");
    inputs.push_back(git_dir / "rebase-merge" / "head-name");
    if (const auto target = repo::head_target(*repository)) inputs.push_back(common / *target);
    return inputs;
}

std::vector<stdfs::path> user_name_inputs(const stdfs::path& dir) {
    std::vector<stdfs::path> inputs;
    const std::optional<Repository> repository = repo::discover(dir);
    add_discovery(inputs, dir, repository);
    add_search_path(inputs, GIT_CONFIG_LEVEL_SYSTEM, "gitconfig");
    add_search_path(inputs, GIT_CONFIG_LEVEL_XDG, "config");
    add_search_path(inputs, GIT_CONFIG_LEVEL_GLOBAL, ".gitconfig");
    git_config* raw = nullptr;
    if (repository) {
        inputs.push_back(common_dir(*repository) / "config");
        inputs.push_back(repository->git_dir() / "config.worktree");
        if (git_repository_config_snapshot(&raw, repository->get()) < 0) raw = nullptr;
    } else if (git_config_open_default(&raw) < 0) {
        raw = nullptr;
    }
    if (raw != nullptr) {
        const ConfigPtr config(raw);
        // Must follow all the configuration files above, as relative includes are resolved against
        // the folders already in `inputs`.
        add_includes(inputs, config.get());
    }
    return inputs;
}

std::vector<stdfs::path> attributes_files(git_repository* repository) {
    std::vector<stdfs::path> files;
    // The repository's folder is its common one but in a linked worktree.
    const char* folder = git_repository_path(repository);
    const char* common = git_repository_commondir(repository);
    if (folder != nullptr) files.push_back(stdfs::path(folder) / "info" / "attributes");
    // In a linked worktree the two differ; elsewhere the comparison keeps the same file from being
    // listed twice.
    if (common != nullptr && (folder == nullptr || stdfs::path(common) != stdfs::path(folder))) {
        files.push_back(stdfs::path(common) / "info" / "attributes");
    }
    if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        files.push_back(stdfs::path(xdg) / "git" / "attributes");
    } else {
        const char* home = ::getenv("HOME");
        files.push_back(stdfs::path(home != nullptr ? home : "") / ".config" / "git" /
                        "attributes");
    }
    add_search_path(files, GIT_CONFIG_LEVEL_SYSTEM, "gitattributes");
    return files;
}

bool attributes_file_present(git_repository* repository) {
    for (const stdfs::path& file : attributes_files(repository)) {
        struct stat info {};
        // lstat does not follow links, so a dangling link counts as present. Only ENOENT means
        // absent; EACCES, for example, gives true.
        if (::lstat(file.c_str(), &info) == 0 || errno != ENOENT) return true;
    }
    return false;
}

bool config_asks(git_config* config, std::initializer_list<const char*> names) {
    int flag = 0;
    const int autocrlf = git_config_get_bool(&flag, config, "core.autocrlf");
    // GIT_ENOTFOUND is negative as well, so it is ruled out first. A value that is not a boolean,
    // such as "input", fails to parse and gives true.
    if (autocrlf != GIT_ENOTFOUND && (autocrlf < 0 || flag != 0)) return true;
    for (const char* name : names) {
        git_config_entry* entry = nullptr;
        // Any result but not-found counts as set, including a failed lookup.
        if (git_config_get_entry(&entry, config, name) != GIT_ENOTFOUND) {
            git_config_entry_free(entry);
            return true;
        }
    }
    // The lookups that found nothing leave an error message behind, which a later reader of
    // libgit2's last error could take for its own.
    git_error_clear();
    return false;
}

}  // namespace tarvic::git::inputs
