// Reading pipeline documents, and validating their stages: unique stage values, unique step ids,
// known needs, no cycles.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/error.h"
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

// Reads the file and parses it; `path` becomes the file's path as text.
Result<Pipeline, ProjectError> parse_pipeline_from_file(const std::filesystem::path& path,
                                                        std::string_view file_name);

// The id is the file name less one ".md". A pipeline whose stages break a rule is still returned,
// with the first problem in `load_error`. Fails with "Failed to parse frontmatter: {}" or "Failed
// to parse pipeline metadata: {}".
Result<Pipeline, ProjectError> parse_pipeline_from_content(std::string path,
                                                           std::string_view file_name,
                                                           std::string content);

}  // namespace tarvic::pipeline
