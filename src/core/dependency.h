// Refusing depends_on edits that would close a dependency cycle anywhere in the project.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/pipeline_document.h"
#include "core/types/artifact.h"

namespace tarvic::dependency {

// The edit of `artifact_id` was refused; `cycle` repeats its first id at its end.
struct DependencyCycleError {
    std::string artifact_id;
    std::vector<std::string> cycle;

    // "Setting depends_on for '{}' would create a dependency cycle: {}", the ids joined by " → ".
    std::string message() const;
    friend bool operator==(const DependencyCycleError&, const DependencyCycleError&) = default;
};

// From an artifact id to the ids it depends on. Ids that only appear as dependencies are not
// nodes; the search treats them as nodes without edges.
// The same search as a pipeline's `needs`.
using Graph = pipeline::NeedsGraph;
using VisitState = pipeline::VisitState;
using VisitStates = pipeline::VisitStates;

// Checks the whole project as it would be with `new_depends_on` stored for `artifact_id`: an
// existing cycle elsewhere refuses the edit too.
Result<void, DependencyCycleError> validate_no_cycle(std::span<const Artifact> artifacts,
                                                     std::string_view artifact_id,
                                                     std::span<const std::string> new_depends_on);

// The graph with the edited node set to the new list (created when absent), searched whole.
std::optional<std::vector<std::string>> find_cycle_after_edit(
    const Graph& graph, std::string_view artifact_id, std::span<const std::string> new_depends_on);

// Searches from every unvisited node in the graph's order; the first cycle found.
std::optional<std::vector<std::string>> find_any_cycle(const Graph& graph);

// Depth-first search from a node. A dependency that is in progress closes a cycle: the path from
// its position to the end, then that id again. Nodes are marked done when their list is through.
using pipeline::dfs_find_cycle;

}  // namespace tarvic::dependency
