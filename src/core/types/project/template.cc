// The template record, its document keys and its schema's queries.
#include "core/types/project/template.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/validator.h"

namespace tarvic {

// Turns a template document's front matter into typed records and answers questions about the
// field schema inside it. The metadata reader takes one key after another from a value tree and
// hands the schema mapping to a file-local reader; the creation function then spreads the result
// over one flat record. Schema queries look fields up by exact name, and validation gathers
// messages instead of stopping at the first problem.
bool TemplateSchema::is_multiple(std::string_view name) const {
    auto it = fields.find(name);
    return it != fields.end() && it->second.field_type.multiple();
}

std::vector<std::string> TemplateSchema::validate_frontmatter(
    const FrontMatter& frontmatter) const {
    std::vector<std::string> messages;
    for (const auto& [name, definition] : fields) {
        const Value* value = frontmatter.get(name);
        // An absent field is a problem only when it is required; either way there is no value
        // whose type could be checked.
        if (!value) {
            if (definition.required) messages.push_back(missing_required_field_message(name));
            continue;
        }
        if (auto message = validate_field_value(name, *value, definition.field_type)) {
            messages.push_back(std::move(*message));
        }
    }
    // The loop yields messages in field-name order, but the promised order is that of the message
    // texts, so they are sorted here.
    std::sort(messages.begin(), messages.end());
    return messages;
}

namespace {

rec::R<TemplateSchema> read_schema(const Value& value) {
    auto fields = TRY(rec::read_string_map(value, read_field_definition));
    TemplateSchema schema;
    for (auto& [name, definition] : fields) schema.fields.emplace(name, std::move(definition));
    return schema;
}

}  // namespace

rec::R<TemplateMetadata> read_template_metadata(const Value& value) {
    if (value.is_null()) return TemplateMetadata{};
    // Each TRY returns at the first key that cannot be read, so one value of the wrong kind
    // refuses the whole document.
    auto map = TRY(rec::MapReader::open(value, "struct TemplateMetadata"));
    TemplateMetadata metadata;
    metadata.color = TRY(map.optional("color", rec::read_string));
    metadata.icon = TRY(map.optional("icon", rec::read_string));
    metadata.schema = TRY(map.optional("schema", read_schema));
    metadata.display = TRY(map.optional("display", read_display));
    metadata.pipeline = TRY(map.optional("pipeline", rec::read_string));
    return metadata;
}

nlohmann::json template_schema_to_json(const TemplateSchema& schema) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, definition] : schema.fields) {
        out[name] = field_definition_to_json(definition);
    }
    return out;
}

Template Template::create(std::string name, std::string path, std::string file_name,
                          std::string content, std::string body, TemplateMetadata metadata) {
    // The id is a copy made before the next initializer moves `name` away. Braced initializers run
    // left to right, so this order matters: "task" ends up in both members.
    return Template{std::string(name),
                    std::move(name),
                    std::move(file_name),
                    std::move(path),
                    std::move(content),
                    std::move(body),
                    std::move(metadata.color),
                    std::move(metadata.icon),
                    std::move(metadata.pipeline),
                    std::move(metadata.display),
                    std::move(metadata.schema)};
}

}  // namespace tarvic
