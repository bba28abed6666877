// Tests of pipeline stage and step records: reading, refusals, default ids and JSON forms.
#include "core/types/pipeline.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::json_text;
using testing::message_of;
using testing::yaml_value;

TEST(PipelineMetadata, StagesAndSteps) {
    // One document exercises the lenient side of the reader: unknown keys (`id`, `other`), null
    // optionals, the snake spelling of the step list and an `action` on a mode that has none. The
    // quotes around 42 matter, since a bare number is refused as a stage value.
    auto metadata = read_pipeline_metadata(
        yaml_value("id: ignored\n"
                   "display: {emoji: x}\n"
                   "stages:\n"
                   "  - value: todo\n"
                   "  - value: '42'\n"
                   "    display: ~\n"
                   "    on_enter:\n"
                   "      - {mode: run-action, action: review, needs: [start-working]}\n"
                   "      - {mode: start-working, action: ignored, id: ~, needs: ~}\n"
                   "      - {mode: create-pr, id: pr}\n"
                   "      - {mode: stop-working, other: 1}\n"));
    ASSERT_TRUE(metadata.ok()) << message_of(metadata);
    // DisplayProperties is filled by position, so the third value is the emoji.
    EXPECT_EQ(metadata->display, (DisplayProperties{std::nullopt, std::nullopt, "x"}));
    ASSERT_EQ(metadata->stages.size(), 2u);
    // A stage with nothing but a value has no display and an empty step list.
    EXPECT_EQ(metadata->stages[0], (Stage{"todo", std::nullopt, {}}));
    const Stage& stage = metadata->stages[1];
    EXPECT_EQ(stage.value, "42");
    EXPECT_EQ(stage.display, std::nullopt);
    // ASSERT, not EXPECT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(stage.on_enter.size(), 4u);
    EXPECT_EQ(stage.on_enter[0],
              (OnEnterStep{OnEnterMode::run_action("review"), std::nullopt, {"start-working"}}));
    // The stray `action: ignored` must leave no trace: OnEnterMode::of gives an empty action, and
    // the comparison includes that field.
    EXPECT_EQ(stage.on_enter[1],
              (OnEnterStep{OnEnterMode::of(OnEnterMode::Kind::StartWorking), std::nullopt, {}}));
    // The four ids cover both sources of effective_id: the first comes from the action name, the
    // second and fourth from the mode tag, and the third from an explicit id.
    std::vector<std::string> ids;
    for (const OnEnterStep& step : stage.on_enter) ids.push_back(step.effective_id());
    EXPECT_EQ(ids, (std::vector<std::string>{"review", "start-working", "pr", "stop-working"}));
}

TEST(PipelineMetadata, EmptyForms) {
    // Null, a null list, an empty list and a mapping without the key must all equal a default
    // PipelineMetadata, so callers cannot tell these forms apart.
    for (const char* yaml : {"~", "stages: ~", "stages: []", "other: 1"}) {
        auto metadata = read_pipeline_metadata(yaml_value(yaml));
        ASSERT_TRUE(metadata.ok()) << yaml;
        EXPECT_EQ(*metadata, PipelineMetadata{}) << yaml;
    }
    // The same leniency one level down: null steps read as no steps.
    auto null_steps = read_pipeline_metadata(yaml_value("stages: [{value: a, onEnter: ~}]"));
    ASSERT_TRUE(null_steps.ok());
    EXPECT_TRUE(null_steps->stages[0].on_enter.empty());
}

// Some near neighbours differ on purpose. A null `value` is a wrong type, while an absent one is a
// missing field. Giving both spellings of the step key is reported under `onEnter`, whereas one
// spelling given twice is reported under itself.
TEST(PipelineMetadata, Refusals) {
    testing::expect_refusals(
        read_pipeline_metadata,
        {
            {"[a]", "invalid type: sequence"},
            {"stages: todo", "invalid type: string \"todo\""},
            {"stages: [{value: 42}]", "invalid type: integer `42`"},
            {"stages: [{value: ~}]", "invalid type: unit value"},
            {"stages: [{display: {}}]", "missing field `value`"},
            {"stages: [{value: a, onEnter: [], on_enter: []}]", "duplicate field `onEnter`"},
            {"stages: [{value: a, on_enter: [], on_enter: []}]", "duplicate field `on_enter`"},
            {"stages: [{value: a, onEnter: [{action: x}]}]", "missing field `mode`"},
            {"stages: [{value: a, onEnter: [{mode: run-action}]}]", "missing field `action`"},
            {"stages: [{value: a, onEnter: [{mode: run-action, action: 5}]}]",
             "invalid type: integer `5`"},
            {"stages: [{value: a, onEnter: [{mode: deploy}]}]",
             "unknown variant `deploy`, expected one of `run-action`, `start-working`, "
             "`stop-working`, `create-pr`"},
            {"stages: [{value: a, onEnter: [{mode: create-pr, needs: x}]}]",
             "invalid type: string \"x\""},
            {"stages: [{value: a, onEnter: [{mode: create-pr, needs: [1]}]}]",
             "invalid type: integer `1`"},
            {"stages: [{value: a, display: red}]", "invalid type: string \"red\""},
            {"display: 5", "invalid type: integer `5`"},
        });
}

// The keys come out sorted by name because nlohmann::json orders object members that way, whatever
// order the writer sets them in.
TEST(PipelineJson, StagesAndStepsWithSortedKeys) {
    auto metadata = read_pipeline_metadata(
        yaml_value("stages:\n"
                   "  - value: todo\n"
                   "  - value: doing\n"
                   "    display: {icon: i, color: c}\n"
                   "    on_enter:\n"
                   "      - {mode: run-action, action: review, id: r1, needs: [start-working]}\n"
                   "      - {mode: start-working}\n"));
    ASSERT_TRUE(metadata.ok());
    // "onEnter" is present even when empty, while the missing display leaves no key.
    EXPECT_EQ(json_text(stage_to_json(metadata->stages[0])), R"({"onEnter":[],"value":"todo"})");
    // The second step has no explicit id, so no "id" is written, not even its default
    // "start-working"; its empty `needs` still appears.
    EXPECT_EQ(json_text(stage_to_json(metadata->stages[1])),
              R"({"display":{"color":"c","icon":"i"},"onEnter":[)"
              R"({"action":"review","id":"r1","mode":"run-action","needs":["start-working"]},)"
              R"({"mode":"start-working","needs":[]}],"value":"doing"})");
    // The written stage reads back as the same stage.
    auto again = read_stage(testing::json_value(json_text(stage_to_json(metadata->stages[1]))));
    ASSERT_TRUE(again.ok());
    // Full equality shows that the JSON form loses nothing for this stage, including the
    // difference between an explicit id and a default one.
    EXPECT_EQ(*again, metadata->stages[1]);
}

// Just run-action takes its default id from the action; the other three fall back to the tag, so
// this also checks that the tag table and the Kind values stay in step.
TEST(OnEnterMode, DefaultIds) {
    EXPECT_EQ(OnEnterMode::run_action("deploy").default_id(), "deploy");
    EXPECT_EQ(OnEnterMode::of(OnEnterMode::Kind::StartWorking).default_id(), "start-working");
    EXPECT_EQ(OnEnterMode::of(OnEnterMode::Kind::StopWorking).default_id(), "stop-working");
    EXPECT_EQ(OnEnterMode::of(OnEnterMode::Kind::CreatePr).default_id(), "create-pr");
}

}  // namespace
}  // namespace tarvic
