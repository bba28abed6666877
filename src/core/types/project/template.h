// Templates: one artifact type with its display settings, pipeline reference and field schema.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/value.h"
#include "core/document.h"
#include "core/types/display.h"
#include "core/types/field.h"

namespace tarvic {

// The custom fields of a template by name. Nothing may depend on the order of the fields.
struct TemplateSchema {
    std::map<std::string, FieldDefinition, std::less<>> fields;

    // True when the schema has a text, relationship or user field of exactly this name that takes
    // a list.
    bool is_multiple(std::string_view name) const;

    // Every problem of `frontmatter` with respect to the schema, in ascending byte order.
    std::vector<std::string> validate_frontmatter(const FrontMatter& frontmatter) const;

    friend bool operator==(const TemplateSchema&, const TemplateSchema&) = default;
};

// The keys of a template document.
struct TemplateMetadata {
    std::optional<std::string> color;
    std::optional<std::string> icon;
    std::optional<TemplateSchema> schema;
    std::optional<DisplayProperties> display;
    std::optional<std::string> pipeline;
    friend bool operator==(const TemplateMetadata&, const TemplateMetadata&) = default;
};

// Reads the front matter of a template document; null reads as a mapping without keys.
rec::R<TemplateMetadata> read_template_metadata(const Value& value);

// One object from field name to definition.
nlohmann::json template_schema_to_json(const TemplateSchema& schema);

struct Template {
    std::string id;
    std::string name;
    std::string file_name;
    // Empty when the template was read from text alone.
    std::string path;
    std::string content;
    std::string body;
    std::optional<std::string> color;
    std::optional<std::string> icon;
    std::optional<std::string> pipeline;
    std::optional<DisplayProperties> display;
    std::optional<TemplateSchema> schema;

    static Template create(std::string name, std::string path, std::string file_name,
                           std::string content, std::string body, TemplateMetadata metadata);
    friend bool operator==(const Template&, const Template&) = default;
};

}  // namespace tarvic
