// The settings and files libgit2's filters read: its crlf filter converts nothing where no
// attribute names the file and core.autocrlf is false (its default), and its ident filter
// needs the `ident` attribute.
#include "git/recovery/checkout_filters.h"

#include <git2.h>
#include <sys/stat.h>

#include <cerrno>

#include "git/handles.h"
#include "git/inputs.h"

namespace tarvic::git::checkout_filters {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view ATTRIBUTES = ".gitattributes";

// Whether an entry is there; an error other than its absence counts as one.
bool entry_there(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool settings_ask(git_repository* repository) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) < 0) return true;
    const ConfigPtr config(raw);
    return inputs::config_asks(config.get(), {"core.eol", "core.attributesfile"});
}

bool index_asks(git_repository* repository) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repository) < 0) return true;
    const IndexPtr index(raw);
    for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
        const std::string_view path = git_index_get_byindex(index.get(), i)->path;
        if (path.ends_with(ATTRIBUTES) && (path.size() == ATTRIBUTES.size() ||
                                           path[path.size() - ATTRIBUTES.size() - 1] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool asked_for(git_repository* repository) {
    return settings_ask(repository) || inputs::attributes_file_present(repository) ||
           index_asks(repository);
}

bool AttributeFiles::near(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ATTRIBUTES || held_in({})) return true;
    for (std::size_t at = path.find('/'); at != std::string_view::npos;
         at = path.find('/', at + 1)) {
        if (held_in(path.substr(0, at))) return true;
    }
    return false;
}

bool AttributeFiles::held_in(std::string_view folder) {
    const auto [known, added] = m_folders.try_emplace(std::string(folder), false);
    if (added) known->second = entry_there(m_workdir / folder / ATTRIBUTES);
    return known->second;
}

}  // namespace tarvic::git::checkout_filters
