// Validation of a pipeline's stages: unique stage values, unique step ids, known needs, no cycles.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/pipeline.h"

namespace tarvic::pipeline {

enum class VisitState { Unvisited, InProgress, Done };

using NeedsGraph = std::map<std::string, std::vector<std::string>, std::less<>>;
using VisitStates = std::map<std::string, VisitState, std::less<>>;

// Depth-first search from `id` along `needs`. Returns the first cycle met: the ids on it in the
// direction of `needs`, beginning and ending with the id where the search entered it.
std::optional<std::vector<std::string>> dfs_find_cycle(const std::string& id,
                                                       const NeedsGraph& needs, VisitStates& state,
                                                       std::vector<std::string>& path);

// The first rule the stages break, as a message; none when they are valid.
std::optional<std::string> validate_pipeline(std::string_view pipeline_id,
                                             const std::vector<Stage>& stages);

}  // namespace tarvic::pipeline
