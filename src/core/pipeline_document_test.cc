// Tests of pipeline validation: each message text, and which problem wins when there are several.
#include "core/pipeline_document.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic::pipeline {
namespace {

// Reads pipeline metadata from YAML, hands the stages to validate_pipeline and compares the single
// message it returns, then drives dfs_find_cycle directly on a very long graph. Table rows start
// from YAML text, so they exercise the reader as well as the validator. Rows with several problems
// pin the order of the checks: duplicate stage values across the whole pipeline first, then, stage
// by stage, duplicate step ids, unknown needs and cycles.
std::vector<Stage> stages(const char* yaml) {
    auto metadata = read_pipeline_metadata(testing::yaml_value(yaml));
    // The ASSERT macros need a function returning void, so a failed read is only recorded here and
    // the next line has to cope with the error.
    EXPECT_TRUE(metadata.ok()) << testing::message_of(metadata);
    // An empty list passes validation, so a row expecting "" would still compare equal after a
    // failed read; the failure recorded above is what exposes it.
    return metadata.ok() ? metadata->stages : std::vector<Stage>{};
}

// The rows also show how a step without `id:` is named: by its action when the mode is run-action,
// otherwise by its mode. Hence two run-action steps with actions x and y do not clash, while
// action x and `id: x` do.
TEST(ValidatePipeline, Messages) {
    struct Case {
        const char* yaml;
        const char* load_error;  // "" when valid
    };
    const Case cases[] = {
        {"stages: []", ""},
        {"stages: [{value: a}, {value: A}]", ""},
        {"stages: [{value: a}, {value: b}, {value: a}]",
         "pipeline 'p' has duplicate stage value 'a'"},
        // A duplicate stage value is reported before any step is looked at.
        {"stages: [{value: a, onEnter: [{mode: create-pr, needs: [x]}]}, {value: a}]",
         "pipeline 'p' has duplicate stage value 'a'"},
        {"stages: [{value: a, onEnter: [{mode: start-working}, {mode: start-working}]}]",
         "pipeline 'p' stage 'a' has duplicate step id 'start-working' \u2014 set an explicit "
         "`id:` on one of them"},
        {"stages: [{value: a, onEnter: [{mode: start-working}]},"
         " {value: b, onEnter: [{mode: start-working}]}]",
         ""},
        {"stages: [{value: a, onEnter: [{mode: run-action, action: x},"
         " {mode: run-action, action: y}]}]",
         ""},
        {"stages: [{value: a, onEnter: [{mode: run-action, action: x},"
         " {mode: create-pr, id: x}]}]",
         "pipeline 'p' stage 'a' has duplicate step id 'x' \u2014 set an explicit `id:` on one "
         "of them"},
        {"stages: [{value: a, onEnter: [{mode: run-action, action: review},"
         " {mode: create-pr, needs: [review]}]}]",
         ""},
        {"stages: [{value: a, onEnter: [{mode: create-pr, needs: [review]}]}]",
         "pipeline 'p' stage 'a': step 'create-pr' needs unknown step 'review'"},
        // Needs never reach into another stage.
        {"stages: [{value: a, onEnter: [{mode: start-working}]},"
         " {value: b, onEnter: [{mode: create-pr, needs: [start-working]}]}]",
         "pipeline 'p' stage 'b': step 'create-pr' needs unknown step 'start-working'"},
        {"stages: [{value: a, onEnter: [{mode: create-pr, id: x, needs: [x]}]}]",
         "pipeline 'p' stage 'a' has a `needs:` cycle: x \u2192 x"},
        {"stages: [{value: a, onEnter: [{mode: create-pr, id: a, needs: [b]},"
         " {mode: create-pr, id: b, needs: [a]}]}]",
         "pipeline 'p' stage 'a' has a `needs:` cycle: a \u2192 b \u2192 a"},
        // Only the steps on the cycle are listed, not the path that led to it.
        {"stages: [{value: s, onEnter: [{mode: create-pr, id: a, needs: [b]},"
         " {mode: create-pr, id: b, needs: [c]}, {mode: create-pr, id: c, needs: [b]}]}]",
         "pipeline 'p' stage 's' has a `needs:` cycle: b \u2192 c \u2192 b"},
        // A diamond is no cycle.
        {"stages: [{value: s, onEnter: [{mode: create-pr, id: a, needs: [b, c]},"
         " {mode: create-pr, id: b, needs: [d]}, {mode: create-pr, id: c, needs: [d]},"
         " {mode: create-pr, id: d}]}]",
         ""},
        // An unknown need is reported even when the stage also has a cycle...
        {"stages: [{value: a, onEnter: [{mode: create-pr, id: x, needs: [x]},"
         " {mode: create-pr, id: y, needs: [z]}]}]",
         "pipeline 'p' stage 'a': step 'y' needs unknown step 'z'"},
        // ...and a duplicate id before either.
        {"stages: [{value: a, onEnter: [{mode: create-pr, id: x, needs: [x]},"
         " {mode: create-pr, id: y, needs: [z]}, {mode: create-pr, id: y}]}]",
         "pipeline 'p' stage 'a' has duplicate step id 'y' \u2014 set an explicit `id:` on one "
         "of them"},
        // Stages are checked one after the other.
        {"stages: [{value: a, onEnter: [{mode: create-pr, id: x, needs: [x]}]},"
         " {value: b, onEnter: [{mode: create-pr}, {mode: create-pr}]}]",
         "pipeline 'p' stage 'a' has a `needs:` cycle: x \u2192 x"},
    };
    for (const Case& c : cases) {
        // An absent message becomes "", so one comparison serves valid and invalid rows alike.
        EXPECT_EQ(validate_pipeline("p", stages(c.yaml)).value_or(""), c.load_error) << c.yaml;
    }
}

// "s{i}"
std::string step(int i) { return std::string("s").append(std::to_string(i)); }

// The chain is 200,000 links deep. A search that recursed once per step could overflow the call
// stack here, so its depth has to be kept elsewhere.
TEST(DfsFindCycle, LongChainDoesNotExhaustTheStack) {
    NeedsGraph graph;
    const int n = 200000;
    // The last round makes s199999 need s200000, which is not a key yet; the line after the loop
    // adds it with no needs, ending the chain.
    for (int i = 0; i < n; ++i) graph[step(i)] = {step(i + 1)};
    graph[step(n)] = {};
    VisitStates state;
    std::vector<std::string> path;
    EXPECT_EQ(dfs_find_cycle("s0", graph, state, path), std::nullopt);
    // A search without a result must leave the path empty, and the second search relies on that by
    // reusing it uncleared.
    EXPECT_TRUE(path.empty());
    graph[step(n)] = {"s0"};
    // Both searches share this object, so marks from the first must go before the changed graph is
    // searched.
    state.clear();
    auto cycle = dfs_find_cycle("s0", graph, state, path);
    ASSERT_TRUE(cycle);
    // The ring has n + 1 different steps, s0 to s200000, and the start is repeated at the end:
    // 200,002 entries, just as "a → b → a" has three for two steps.
    EXPECT_EQ(cycle->size(), static_cast<std::size_t>(n + 2));
    EXPECT_EQ(cycle->front(), "s0");
    EXPECT_EQ(cycle->back(), "s0");
}

}  // namespace
}  // namespace tarvic::pipeline
