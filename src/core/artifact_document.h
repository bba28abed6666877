// Parsing artifact documents into Artifact records, leniently: apart from unreadable files and
// malformed front matter every document parses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "core/error.h"
#include "core/record_file.h"
#include "core/types/artifact.h"

namespace tarvic::artifact {

// Reads the file and parses it. Its modification time, truncated to whole seconds, becomes
// `modified` (the Unix epoch when unavailable or earlier). Fails with an IO error when the file's
// metadata cannot be read, "Failed to read {path}: {}" when its text cannot (also when it is not
// UTF-8), and "Failed to parse frontmatter: {}" for malformed front matter.
Result<Artifact, ProjectError> parse_artifact_from_file(const std::filesystem::path& path,
                                                        std::string file_name);

// Parses a document read with its metadata (record_file::read_descriptor), as
// parse_artifact_from_file does.
Result<Artifact, ProjectError> parse_artifact_from_file_text(std::string file_name,
                                                             record_file::FileText file);

// Parses a document. Reserved keys of the wrong kind are ignored; `title` falls back to the body's
// "# " heading, then to the file name; custom fields that are null or maps are left out.
Result<Artifact, ProjectError> parse_artifact_from_content(std::string file_name,
                                                           std::string content, std::uint64_t size,
                                                           TimePoint modified);

// The custom fields of a front-matter map, read leniently as the parser reads them: every key but
// the named ones; lists keep their texts only; null and map values are left out.
FieldMap custom_fields(const FrontMatter& frontmatter);

struct FieldValueMapper {
    // The user id within a stored user-field value ("<id>-<name>"): the text before the first "-".
    static std::string parse_user_id(std::string_view value);
};

}  // namespace tarvic::artifact
