// The changed-file list of a working tree against HEAD (or of other sides) in the lines `git diff
// --numstat` prints, for the tests that compare it with git's.
#pragma once

#include <filesystem>
#include <string>

#include "git/diff/changed_files.h"

namespace tarvic::git::testing {

// "additions<TAB>deletions<TAB>path" a changed file, or "error: " and the error; of the list
// between `base` and `head` where given.
inline std::string numstat_of_list(const std::filesystem::path& dir,
                                   DiffTarget base = DiffTarget::of_revision("HEAD"),
                                   DiffTarget head = DiffTarget::working_tree()) {
    auto files = changed_files::get_changed_files(dir, {std::move(base), std::move(head), false});
    if (!files.ok()) return "error: " + files.error();
    std::string out;
    for (const ChangedFile& file : *files) {
        out += std::to_string(file.additions) + "\t" + std::to_string(file.deletions) + "\t" +
               file.path + "\n";
    }
    return out;
}

}  // namespace tarvic::git::testing
