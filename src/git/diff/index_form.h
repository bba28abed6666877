// The forms of git's index that libgit2 refuses, told from the file's own bytes before a command
// marks, locks or changes anything: git's split index, a sparse index, any other extension git
// requires its readers to know, and a checksum that does not match (git reads the index without
// checking it). A command that needs the index refuses such a one naming a git command that
// brings it back to a form libgit2 reads, rather than fail half-way on libgit2's bare text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvic::git::diff {

enum class UnreadableForm {
    // Extension "link": most entries are in a shared index file beside it.
    SplitIndex,
    // Extension "sdir": folders outside the sparse checkout stand as one entry each.
    SparseIndex,
    // Another extension a reader must know.
    UnknownExtension,
    // The checksum at the end is not the SHA-1 of what comes before it.
    Checksum,
};

struct UnreadableIndex {
    UnreadableForm form = UnreadableForm::Checksum;
    // The extension's name as it stands in the file (UnknownExtension).
    std::string extension;
    friend bool operator==(const UnreadableIndex&, const UnreadableIndex&) = default;
};

// The first of these forms in the index's bytes, in the order libgit2 meets them: the
// extensions, then the checksum. None where the bytes read, and where they are no
// index or one damaged otherwise: libgit2 names that itself.
std::optional<UnreadableIndex> unreadable_form(std::string_view bytes);

// The same for the index file at the path; none where there is none or it cannot be read.
std::optional<UnreadableIndex> unreadable_index_file(const std::filesystem::path& path);

// "Cannot {verb}: the index of {workdir} uses {what}, which this program cannot read; {way out}",
// {what} and {way out} by the form.
std::string unreadable_index_text(std::string_view verb, std::string_view workdir,
                                  const UnreadableIndex& found);

// Whether a message is unreadable_index_text's.
bool is_unreadable_index_text(std::string_view text);

}  // namespace tarvic::git::diff
