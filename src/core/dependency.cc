// Dependency cycle search over the depends_on lists of a project's artifacts.
#include "core/dependency.h"

#include <fmt/format.h>

namespace tarvic::dependency {

// Checks a proposed depends_on list by building a graph from the stored artifacts, putting the
// edit into a copy and searching that copy depth first. validate_no_cycle hands the graph to
// find_cycle_after_edit, which hands the edited copy to find_any_cycle. One set of visit states
// serves all the starting nodes, so a node finished in one search is not walked again in the next.
std::string DependencyCycleError::message() const {
    return fmt::format("Setting depends_on for '{}' would create a dependency cycle: {}",
                       artifact_id, fmt::join(cycle, " \u2192 "));
}

Result<void, DependencyCycleError> validate_no_cycle(std::span<const Artifact> artifacts,
                                                     std::string_view artifact_id,
                                                     std::span<const std::string> new_depends_on) {
    Graph graph;
    for (const Artifact& artifact : artifacts) {
        if (artifact.id && artifact.depends_on) graph[*artifact.id] = *artifact.depends_on;
    }
    if (auto cycle = find_cycle_after_edit(graph, artifact_id, new_depends_on)) {
        return err(DependencyCycleError{std::string(artifact_id), std::move(*cycle)});
    }
    return Ok{};
}

std::optional<std::vector<std::string>> find_cycle_after_edit(
    const Graph& graph, std::string_view artifact_id, std::span<const std::string> new_depends_on) {
    Graph edited = graph;
    edited[std::string(artifact_id)].assign(new_depends_on.begin(), new_depends_on.end());
    return find_any_cycle(edited);
}

std::optional<std::vector<std::string>> find_any_cycle(const Graph& graph) {
    VisitStates states;
    for (const auto& [node, _] : graph) {
        auto state = states.find(node);
        if (state != states.end() && state->second != VisitState::Unvisited) continue;
        // The path starts fresh for each starting node while the states carry over: if A is
        // searched first and depends on B, B is done by the time the loop reaches it.
        std::vector<std::string> path;
        if (auto cycle = dfs_find_cycle(node, graph, states, path)) return cycle;
    }
    return std::nullopt;
}

}  // namespace tarvic::dependency
