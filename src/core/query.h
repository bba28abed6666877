// The artifact search query and the matching of one artifact against it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types/artifact.h"

namespace tarvic {

struct ArtifactQuery {
    // Only artifacts whose `type` is exactly this.
    std::optional<std::string> artifact_type;
    // Text looked for, case-insensitively, in the title, the body and the id.
    std::optional<std::string> query;
    // Custom fields that must hold exactly these texts.
    std::vector<std::pair<std::string, std::string>> field_values;
    // Paging, applied by the store after sorting.
    std::size_t offset = 0;
    std::optional<std::size_t> limit;
};

}  // namespace tarvic

namespace tarvic::query {

// Whether every condition the query sets holds for the artifact. The front matter itself is not
// searched, and a field that holds a number, boolean or list never equals a text.
bool matches_query(const Artifact& artifact, const ArtifactQuery& query);

}  // namespace tarvic::query
