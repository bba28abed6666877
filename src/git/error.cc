// Git error texts in the layout shared by every message that embeds a libgit2 error.
#include "git/error.h"

#include <git2.h>

#include <array>
#include <string_view>

namespace tarvic::git {
namespace {

// Indexed by libgit2's class number, so the order of the names matters: class 4 is "Reference" and
// class 34 is "Http". Entry 0 only keeps the others in place, because text() looks up classes 1 to
// 34 alone.
constexpr std::array<std::string_view, 35> CLASS_NAMES = {
    "None",      "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",     "Repository",
    "Config",    "Regex",    "Odb",        "Index",     "Object",    "Net",      "Tag",
    "Tree",      "Indexer",  "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",
    "FetchHead", "Merge",    "Ssh",        "Filter",    "Revert",    "Callback", "CherryPick",
    "Describe",  "Rebase",   "Filesystem", "Patch",     "Worktree",  "Sha1",     "Http"};

// Names of the codes -3 to -24 and -33 to -37; the others are generic and not shown.
std::string_view code_name(int code) {
    // Entry i names code -(i + 3), so a name put in the middle would shift every code after it.
    constexpr std::array<std::string_view, 22> LOW = {
        "NotFound",     "Exists",      "Ambiguous",      "BufSize",      "User",     "BareRepo",
        "UnbornBranch", "Unmerged",    "NotFastForward", "InvalidSpec",  "Conflict", "Locked",
        "Modified",     "Auth",        "Certificate",    "Applied",      "Peel",     "Eof",
        "Invalid",      "Uncommitted", "Directory",      "MergeConflict"};
    constexpr std::array<std::string_view, 5> HIGH = {"HashsumMismatch", "IndexDirty", "ApplyFail",
                                                      "Owner", "Timeout"};
    // -3 maps to index 0 and -24 to 21, the last entry of LOW.
    if (code <= -3 && code >= -24) return LOW[static_cast<std::size_t>(-code - 3)];
    if (code <= -33 && code >= -37) return HIGH[static_cast<std::size_t>(-code - 33)];
    // An empty name makes text() leave out the whole code part.
    return {};
}

}  // namespace

std::string GitError::text() const {
    std::string out = message;
    // The bounds also guard the array index: class 35 is left out instead of read past the end.
    if (klass >= 1 && klass <= 34) {
        out += "; class=" + std::string(CLASS_NAMES[static_cast<std::size_t>(klass)]) + " (" +
               std::to_string(klass) + ")";
    }
    const std::string_view name = code_name(code);
    if (!name.empty()) out += "; code=" + std::string(name) + " (" + std::to_string(code) + ")";
    return out;
}

GitError last_error(int code) {
    // libgit2 owns this error and a later call may replace it, so it is read right after the
    // failure and its message copied.
    const git_error* error = git_error_last();
    if (error == nullptr) return GitError{code, 0, "an unknown error occurred"};
    // A std::string must not be built from a null pointer, hence the fallback to "".
    return GitError{code, error->klass, error->message != nullptr ? error->message : ""};
}

}  // namespace tarvic::git
