// Artifact records: the in-memory artifact and its typed front-matter record.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "base/time.h"
#include "base/value.h"
#include "core/document.h"
#include "core/types/display.h"
#include "core/types/field_value.h"

namespace tarvic {

// The front-matter keys an artifact record names, in the order they are written; every other key
// is a custom field.
inline constexpr std::array<std::string_view, 7> ARTIFACT_KEYS = {
    "id", "type", "title", "display", "pipeline", "stage", "depends_on"};
bool is_artifact_key(std::string_view key);

// Custom fields by key, in ascending byte order of the key.
using FieldMap = std::map<std::string, FieldValue>;

// One work item of a project, as parsed from its document.
struct Artifact {
    std::string path;  // filled in by the store that lists the file; empty after parsing
    std::string file_name;
    std::string title;
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<DisplayProperties> display;
    std::optional<std::string> pipeline;
    std::optional<std::string> stage;
    std::optional<std::vector<std::string>> depends_on;
    std::string content;  // the whole document
    std::string body;
    FieldMap fields;
    std::uint64_t size = 0;
    TimePoint modified;  // whole seconds, UTC

    static Artifact create(std::string path, std::string file_name, std::string title,
                           std::optional<std::string> type, std::optional<std::string> id,
                           std::optional<DisplayProperties> display,
                           std::optional<std::string> pipeline, std::optional<std::string> stage,
                           std::optional<std::vector<std::string>> depends_on, std::string content,
                           std::string body, FieldMap fields, std::uint64_t size,
                           TimePoint modified);

    friend bool operator==(const Artifact&, const Artifact&) = default;
};

// The typed front matter of an artifact, used when its document is written back. Every key but
// the seven named ones is a custom field.
struct ArtifactMetadata {
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> title;
    std::optional<DisplayProperties> display;
    std::optional<std::string> pipeline;
    std::optional<std::string> stage;
    std::optional<std::vector<std::string>> depends_on;
    FieldMap extra;

    friend bool operator==(const ArtifactMetadata&, const ArtifactMetadata&) = default;
};

// Strict reading: a named key that is null is unset; a named key of the wrong kind fails with
// "invalid type: …"; every other key must hold a field value ("data did not match any variant of
// untagged enum FieldValue").
rec::R<ArtifactMetadata> read_artifact_metadata(const FrontMatter& frontmatter);
// The same from a map value; a key given twice fails with "duplicate field `…`".
rec::R<ArtifactMetadata> read_artifact_metadata(const Value& value);

// A map of the set keys in declaration order, then the custom fields in key order (numbers as
// floats). Fails when a custom field has the name of a named key, which would be written twice or
// read back as the named key.
Result<Value, std::string> artifact_metadata_to_yaml(const ArtifactMetadata& metadata);

}  // namespace tarvic
