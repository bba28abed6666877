// Building, reading and writing the artifact records.
#include "core/types/artifact.h"

#include <algorithm>
#include <utility>

namespace tarvic {
namespace {

// Converts artifact front matter to and from the typed ArtifactMetadata record, and assembles
// Artifact values. Reading sends each key through read_entry, which fills a named member or puts
// the value in extra; a generic Value is first copied into a FrontMatter, where non-text and
// repeated keys are refused. Writing goes the other way in a fixed order. The named keys occur in
// ARTIFACT_KEYS, in read_entry and in artifact_metadata_to_yaml, and a change to one must be made
// in all three.
rec::R<std::vector<std::string>> read_string_list(const Value& value) {
    return rec::read_seq(value, rec::read_string);
}

// Reads one key of the record; a null value leaves the member unset.
rec::R<void> read_entry(ArtifactMetadata& out, const std::string& key, const Value& value) {
    // TRY leaves only this lambda on failure, which is why the callers below return its result
    // instead of dropping it.
    auto text = [&](std::optional<std::string>& member) -> rec::R<void> {
        if (!value.is_null()) member = TRY(rec::read_string(value));
        return Ok{};
    };
    if (key == "id") return text(out.id);
    if (key == "type") return text(out.type);
    if (key == "title") return text(out.title);
    if (key == "pipeline") return text(out.pipeline);
    if (key == "stage") return text(out.stage);
    if (key == "display") {
        if (!value.is_null()) out.display = TRY(read_display(value));
        return Ok{};
    }
    if (key == "depends_on") {
        if (!value.is_null()) out.depends_on = TRY(read_string_list(value));
        return Ok{};
    }
    // A null is not skipped here as it is for the named keys; read_field_value decides whether it
    // is accepted.
    out.extra.insert_or_assign(key, TRY(read_field_value(value)));
    return Ok{};
}

}  // namespace

// The comparison is exact and case-sensitive: "type" is a named key, "Type" a custom field.
bool is_artifact_key(std::string_view key) {
    return std::find(ARTIFACT_KEYS.begin(), ARTIFACT_KEYS.end(), key) != ARTIFACT_KEYS.end();
}

Artifact Artifact::create(std::string path, std::string file_name, std::string title,
                          std::optional<std::string> type, std::optional<std::string> id,
                          std::optional<DisplayProperties> display,
                          std::optional<std::string> pipeline, std::optional<std::string> stage,
                          std::optional<std::vector<std::string>> depends_on, std::string content,
                          std::string body, FieldMap fields, std::uint64_t size,
                          TimePoint modified) {
    // The values are matched to members by position, so this list must follow the declaration
    // order in Artifact. Swapping two neighbours of the same type, such as pipeline and stage,
    // would still compile.
    return Artifact{std::move(path),
                    std::move(file_name),
                    std::move(title),
                    std::move(type),
                    std::move(id),
                    std::move(display),
                    std::move(pipeline),
                    std::move(stage),
                    std::move(depends_on),
                    std::move(content),
                    std::move(body),
                    std::move(fields),
                    size,
                    modified};
}

rec::R<ArtifactMetadata> read_artifact_metadata(const FrontMatter& frontmatter) {
    ArtifactMetadata out;
    // Stops at the first entry that fails, so no partly filled record is returned. Named keys that
    // do not occur stay unset.
    for (const auto& [key, value] : frontmatter) TRY(read_entry(out, key, value));
    return out;
}

rec::R<ArtifactMetadata> read_artifact_metadata(const Value& value) {
    // A null value is no map either and fails here, unlike a null under a named key.
    if (!value.is_map()) return err(rec::invalid_type(value, "struct ArtifactMetadata"));
    FrontMatter frontmatter;
    for (const MapEntry& entry : value.as_map()) {
        std::string key = TRY(rec::read_string(entry.key));
        // Tested before the insert, so that a second "title" is an error and neither value
        // silently wins. The error carries the mark of the second occurrence.
        if (frontmatter.contains(key)) return err(rec::duplicate_field(key, entry.key.mark));
        frontmatter.insert(std::move(key), entry.value);
    }
    return read_artifact_metadata(frontmatter);
}

Result<Value, std::string> artifact_metadata_to_yaml(const ArtifactMetadata& metadata) {
    Value out = Value::map();
    // Unset members are left out rather than written as null; a member set to an empty text is
    // still written.
    auto text = [&](std::string_view key, const std::optional<std::string>& member) {
        if (member) out.push(Value(key), Value(*member));
    };
    text("id", metadata.id);
    text("type", metadata.type);
    text("title", metadata.title);
    if (metadata.display) out.push(Value("display"), display_to_yaml(*metadata.display));
    text("pipeline", metadata.pipeline);
    text("stage", metadata.stage);
    // A list that is set but empty is written as an empty sequence, which keeps it distinct from
    // an unset one when read back.
    if (metadata.depends_on) {
        Value list = Value::seq();
        for (const std::string& id : *metadata.depends_on) list.push(Value(id));
        out.push(Value("depends_on"), std::move(list));
    }
    for (const auto& [key, value] : metadata.extra) {
        // read_entry handles each named key before it reaches extra, so this can only meet a
        // record that was built or changed in code. The map built so far is then dropped.
        if (is_artifact_key(key)) {
            return err("custom field `" + key + "` has the name of a reserved key");
        }
        out.push(Value(key), field_value_to_yaml(value));
    }
    return out;
}

}  // namespace tarvic
