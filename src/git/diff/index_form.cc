// Telling the index's form: the entries stepped over (versions 2 to 4, as libgit2 reads them) to
// reach the extensions, whose names decide, then the checksum.
#include "git/diff/index_form.h"

#include "base/ascii.h"
#include "git/diff/index_file.h"
#include "git/objects/mapped_file.h"
#include "platform/io.h"

namespace tarvic::git::diff {
namespace {

constexpr std::string_view CANNOT_READ = ", which this program cannot read; ";

// Where the entries end: each one's fixed part, two more bytes of flags where it has them, then
// its path ended by a NUL, padded to eight bytes in versions 2 and 3; in version 4 the path comes
// after a number in git's variable-length form (how much of the previous path it keeps) and is
// not padded. None where they run past the checksum.
std::optional<std::size_t> entries_end(std::string_view bytes, const IndexHeader& header) {
    const std::size_t end = bytes.size() - OBJECT_ID_SIZE;
    std::size_t at = INDEX_HEADER_SIZE;
    for (std::uint32_t i = 0; i < header.entries; ++i) {
        if (at > end || end - at < INDEX_SMALLEST_ENTRY) return std::nullopt;
        const std::uint16_t flags = big_endian16(bytes.data() + at + INDEX_ENTRY_FIXED - 2);
        std::size_t path = at + INDEX_ENTRY_FIXED + ((flags & INDEX_EXTENDED_FLAG) != 0 ? 2 : 0);
        if (header.version == 4) {
            while (path < end && (static_cast<unsigned char>(bytes[path]) & 0x80) != 0) ++path;
            ++path;
        }
        const std::size_t nul = bytes.find('\0', path);
        if (nul == std::string_view::npos || nul >= end) return std::nullopt;
        at = header.version == 4 ? nul + 1 : at + ((nul - at + 8) & ~std::size_t{7});
    }
    if (at > end) return std::nullopt;
    return at;
}

// The extension's name as a message shows it: a byte that is no printable ASCII as "\xNN".
std::string shown_name(std::string_view name) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '\'') {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex_digit(byte >> 4);
            shown += hex_digit(byte & 0xf);
        }
    }
    return shown;
}

struct Wording {
    std::string what;
    std::string way_out;
};

Wording wording(const UnreadableIndex& found) {
    switch (found.form) {
        case UnreadableForm::SplitIndex:
            return {"git's split index",
                    "run `git update-index --no-split-index` (and `git config core.splitIndex "
                    "false`) and try again"};
        case UnreadableForm::SparseIndex:
            return {"a sparse index",
                    "run `git sparse-checkout init --no-sparse-index` and try again"};
        case UnreadableForm::UnknownExtension:
            return {"an extension it does not know ('" + shown_name(found.extension) + "')",
                    "run `git read-tree HEAD` (it unstages every staged change; the files stay as "
                    "they are) and try again"};
        case UnreadableForm::Checksum:
            break;
    }
    return {"a checksum that does not match",
            "run `git update-index --force-write-index` and try again"};
}

}  // namespace

std::optional<UnreadableIndex> unreadable_form(std::string_view bytes) {
    const auto header = read_index_header(bytes);
    if (!header || header->version < 2 || header->version > 4) return std::nullopt;
    if (!index_has_room_for(bytes, *header)) return std::nullopt;
    const auto at = entries_end(bytes, *header);
    if (!at) return std::nullopt;
    const auto extensions = read_index_extensions(bytes, *at);
    if (!extensions) return std::nullopt;
    for (const IndexExtension& extension : *extensions) {
        if (!is_mandatory_extension(extension.name)) continue;
        if (extension.name == "link") return UnreadableIndex{UnreadableForm::SplitIndex, {}};
        if (extension.name == "sdir") return UnreadableIndex{UnreadableForm::SparseIndex, {}};
        return UnreadableIndex{UnreadableForm::UnknownExtension, std::string(extension.name)};
    }
    if (!index_checksum_matches(bytes)) return UnreadableIndex{UnreadableForm::Checksum, {}};
    return std::nullopt;
}

std::optional<UnreadableIndex> unreadable_index_file(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes.ok()) return std::nullopt;
    return unreadable_form(*bytes);
}

std::string unreadable_index_text(std::string_view verb, std::string_view workdir,
                                  const UnreadableIndex& found) {
    const Wording words = wording(found);
    std::string text = "Cannot ";
    text.append(verb).append(": the index of ").append(workdir).append(" uses ");
    return text.append(words.what).append(CANNOT_READ).append(words.way_out);
}

bool is_unreadable_index_text(std::string_view text) {
    return text.starts_with("Cannot ") && text.find(CANNOT_READ) != std::string_view::npos;
}

}  // namespace tarvic::git::diff
