// The steps the record document readers share: reading the file, splitting off the front
// matter, and handing the front matter to a record reader as one value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "base/result.h"
#include "base/value.h"
#include "core/document.h"
#include "core/error.h"

namespace tarvic::record_file {

// The whole file as UTF-8 text; "Failed to read {path}: {system message}" otherwise. Only a
// regular file is a document: a FIFO or device is opened without waiting for it and refused with
// "Failed to read {path}: Not a regular file" (a socket cannot be opened at all).
Result<std::string, ProjectError> read(const std::filesystem::path& path);

// A file's text with the metadata of the file it was read from.
struct FileText {
    std::string text;
    std::uint64_t size = 0;
    // Seconds since the Unix epoch of the last modification.
    std::int64_t modified_seconds = 0;
};

// As read, with the size and modification time taken from the opened file.
Result<FileText, ProjectError> read_with_metadata(const std::filesystem::path& path);

// As read_with_metadata, from a file the caller opened (for reading, and non-blocking so that
// opening a FIFO did not wait); `path` only names it in messages. The descriptor stays open.
Result<FileText, ProjectError> read_descriptor(int fd, const std::filesystem::path& path);

// The reason a text that is not UTF-8 is refused for.
inline constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// As read_descriptor, failing with only the reason (what follows "Failed to read {path}: "), for
// callers that read many files and name one only when it fails.
Result<FileText, std::string> read_open_file(int fd);

// The text without the byte-order mark that may stand before it: a record's text as the record
// readers keep it, so that what is written back from it has none.
std::string without_byte_order_mark(std::string text);

// The document split into front matter and body; "Failed to parse frontmatter: {}" otherwise.
Result<document::SplitDocument, ProjectError> split(std::string_view content);

// The front matter for a record reader: none when the document has none; its map when it is one;
// otherwise the value it read as (null, which readers take as an empty mapping, or a text, number
// or list, which they refuse).
std::optional<Value> frontmatter_value(const document::SplitDocument& split);

// The path as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "{what}: {reader message}" as a parse error, e.g. "Failed to parse user metadata: ...".
ProjectError metadata_error(std::string_view what, const rec::Error& error);

// The front matter read by `read`; none when the document has none. A reader failure becomes
// metadata_error(what, ...).
template <class Fn>
Result<std::optional<rec::ReadType<Fn>>, ProjectError> read_metadata(
    const document::SplitDocument& split, std::string_view what, Fn read) {
    using Metadata = rec::ReadType<Fn>;
    std::optional<Value> frontmatter = frontmatter_value(split);
    if (!frontmatter) return std::optional<Metadata>{};
    auto metadata = read(*frontmatter);
    if (!metadata) return err(metadata_error(what, metadata.error()));
    return std::optional<Metadata>{std::move(*metadata)};
}

// The file name without one trailing ".md" (compared byte for byte).
std::string strip_md_once(std::string_view file_name);
// The file name without every trailing ".md".
std::string strip_md_all(std::string_view file_name);

}  // namespace tarvic::record_file
