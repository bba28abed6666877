// Tests of the dependency cycle check.
#include "core/dependency.h"

#include <gtest/gtest.h>

namespace tarvic::dependency {
namespace {

// Runs validate_no_cycle over small artifact lists, with accepted and refused edits, and
// dfs_find_cycle on a graph directly. node builds an artifact from an id and an optional list, and
// refusal turns a check into its message, empty when the edit is accepted, so a case can be
// compared as one string.
Artifact node(std::string id, std::optional<std::vector<std::string>> depends_on) {
    Artifact artifact;
    artifact.id = std::move(id);
    artifact.depends_on = std::move(depends_on);
    return artifact;
}

using Ids = std::vector<std::string>;

std::string refusal(const std::vector<Artifact>& artifacts, std::string_view id, const Ids& deps) {
    auto result = validate_no_cycle(artifacts, id, deps);
    return result.ok() ? "" : result.error().message();
}

TEST(ValidateNoCycle, SelfDependencyIsRefused) {
    EXPECT_EQ(refusal({node("A", std::nullopt)}, "A", {"A"}),
              "Setting depends_on for 'A' would create a dependency cycle: A \u2192 A");
}

TEST(ValidateNoCycle, ClosingAChainIsRefusedWithTheWholeCycle) {
    // The {} for C is an empty optional, so C becomes a node only through the edit. The search
    // starts at A, which is why the cycle reads from A and not from the edited C.
    std::vector<Artifact> artifacts = {node("A", Ids{"B"}), node("B", Ids{"C"}), node("C", {})};
    auto result = validate_no_cycle(artifacts, "C", Ids{"A"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().artifact_id, "C");
    EXPECT_EQ(result.error().cycle, (Ids{"A", "B", "C", "A"}));
    EXPECT_EQ(result.error().message(),
              "Setting depends_on for 'C' would create a dependency cycle: A \u2192 B \u2192 C "
              "\u2192 A");
}

TEST(ValidateNoCycle, AcceptedEdits) {
    struct Case {
        const char* name;
        std::vector<Artifact> artifacts;
        std::string id;
        Ids deps;
    };
    // In the diamond D is reached through both B and C; that is no cycle, as D is already done at
    // the second visit.
    std::vector<Case> cases = {
        {"unknown ids", {node("A", Ids{})}, "A", {"X-1", "X-2"}},
        {"breaking the only cycle", {node("A", Ids{"B"}), node("B", Ids{"A"})}, "A", {}},
        {"diamond",
         {node("A", Ids{"B", "C"}), node("B", Ids{"D"}), node("C", Ids{"D"})},
         "D",
         {"E"}},
        {"artifact without id is no node", {node("A", Ids{"B"}), Artifact{}}, "B", {"C"}},
        {"new node", {}, "N", {"A"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.artifacts, c.id, c.deps), "") << c.name;
    }
}

TEST(ValidateNoCycle, ACycleElsewhereRefusesAnyEdit) {
    std::vector<Artifact> artifacts = {node("A", Ids{"B"}), node("B", Ids{"A"}), node("C", Ids{})};
    // C gets no edge at all, so the refusal comes from the stored A and B alone.
    auto result = validate_no_cycle(artifacts, "C", Ids{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().cycle, (Ids{"A", "B", "A"}));
}

TEST(ValidateNoCycle, LaterArtifactWithTheSameIdReplacesTheEarlier) {
    // If the first A counted, the edit would close A, B, A; with the second A's empty list only B
    // to A remains.
    std::vector<Artifact> artifacts = {node("A", Ids{"B"}), node("A", Ids{}), node("B", Ids{})};
    EXPECT_EQ(refusal(artifacts, "B", {"A"}), "");
}

// "N{i}"
std::string numbered(int i) { return std::string("N").append(std::to_string(i)); }

TEST(ValidateNoCycle, LongChainDoesNotExhaustTheStack) {
    std::vector<Artifact> artifacts;
    const int length = 100000;
    for (int i = 0; i < length; ++i) {
        artifacts.push_back(node(numbered(i), Ids{numbered(i + 1)}));
    }
    auto result = validate_no_cycle(artifacts, numbered(length), Ids{"N0"});
    ASSERT_FALSE(result.ok());
    // N0 to N100000 are 100001 ids, and the first one repeated at the end makes 100002.
    EXPECT_EQ(result.error().cycle.size(), static_cast<std::size_t>(length) + 2);
}

TEST(DfsFindCycle, DoneNodesAreSkippedAndPathIsEmptiedAfterwards) {
    // C is finished through B before A's own edge to it is looked at.
    Graph graph = {{"A", {"B", "C"}}, {"B", {"C"}}, {"C", {}}};
    VisitStates states;
    std::vector<std::string> path;
    EXPECT_EQ(dfs_find_cycle("A", graph, states, path), std::nullopt);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(states["C"], VisitState::Done);
}

}  // namespace
}  // namespace tarvic::dependency
