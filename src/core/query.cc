// Matching artifacts against a search query.
#include "core/query.h"

#include <string_view>

#include "base/unicode.h"

namespace tarvic::query {
namespace {

// Decides whether one artifact meets a query, and which slice of the sorted hits makes up a page.
// Conditions are tested in turn until one fails, and unset ones are skipped.
bool contains_lowered(std::string_view text, std::string_view lowered_needle) {
    return unicode::to_lower(text).find(lowered_needle) != std::string::npos;
}

bool field_holds(const Artifact& artifact, const std::string& key, const std::string& value) {
    auto field = artifact.fields.find(key);
    return field != artifact.fields.end() && field->second.is_text() &&
           field->second.as_text() == value;
}

}  // namespace

bool matches_query(const Artifact& artifact, const ArtifactQuery& query) {
    if (query.artifact_type && artifact.type != query.artifact_type) return false;
    if (query.query) {
        // Lowered once for all three searches, since contains_lowered lowers only the text.
        std::string needle = unicode::to_lower(*query.query);
        bool found = contains_lowered(artifact.title, needle) ||
                     contains_lowered(artifact.body, needle) ||
                     (artifact.id && contains_lowered(*artifact.id, needle));
        if (!found) return false;
    }
    for (const auto& [key, value] : query.field_values) {
        if (!field_holds(artifact, key, value)) return false;
    }
    return true;
}

std::pair<std::size_t, std::size_t> page_bounds(std::size_t count, const ArtifactQuery& query) {
    const std::size_t first = std::min(query.offset, count);
    // The limit is compared with what remains instead of being added to the offset, so a huge
    // limit cannot overflow. With 5 hits, offset 3 and limit 10, min(10, 2) gives [3, 5).
    const std::size_t last = query.limit ? first + std::min(*query.limit, count - first) : count;
    return {first, last};
}

}  // namespace tarvic::query
