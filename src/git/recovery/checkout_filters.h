// Whether a checkout may leave libgit2's filters out (line-ending conversion and `ident`), which
// only a setting or an attributes file asks for: before it writes a file libgit2 looks up the
// file's attributes once for each filter, and each look-up resolves the file's folder to its
// real path, a readlink for every component of the path. For a checkout of tens of thousands of
// files that is a fifth of its time, spent where no filter could apply.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

struct git_repository;

namespace tarvic::git::checkout_filters {

// Whether something other than the files a checkout writes may ask for a filter: core.autocrlf
// other than false, core.eol or core.attributesFile set, an attributes file of the user (where
// git looks for one), of the system (libgit2's search path) or of the repository
// (info/attributes), or a .gitattributes the index lists. Where it cannot tell, it says yes.
bool asked_for(git_repository* repository);

// The attributes files found in the working tree `workdir`, looked for in each folder once.
class AttributeFiles {
  public:
    explicit AttributeFiles(std::filesystem::path workdir) : m_workdir(std::move(workdir)) {}

    // Whether the entry `path` (relative to the working tree) may be given attributes by such a
    // file: it is a .gitattributes itself, or a folder it lies in holds one.
    bool near(std::string_view path);

  private:
    bool held_in(std::string_view folder);

    std::filesystem::path m_workdir;
    std::unordered_map<std::string, bool> m_folders;
};

}  // namespace tarvic::git::checkout_filters
