// Reading and JSON writing of pipeline stages and their on-enter steps.
#include "core/types/pipeline.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/types/reading.h"

namespace tarvic {

namespace {

// The order must follow OnEnterMode::Kind, because tag() uses the enum value as the index and
// read_on_enter_step hands this table to tag_enum. A kind inserted in one place alone would shift
// the names, so that StopWorking, index 2, no longer gave "stop-working".
constexpr std::array<std::string_view, 4> MODE_TAGS = {"run-action", "start-working",
                                                       "stop-working", "create-pr"};

// `onEnter` under either spelling; both present count as the key given twice.
rec::R<const Value*> on_enter_value(const rec::MapReader& map) {
    // Each get also fails when its own spelling occurs twice, and that error names the spelling
    // used.
    const Value* camel = TRY(map.get("onEnter"));
    const Value* snake = TRY(map.get("on_enter"));
    // The test is on presence, not content: `onEnter: []` beside `on_enter: []` is still refused.
    if (camel && snake) return err(rec::duplicate_field("onEnter", map.mark()));
    return camel ? camel : snake;
}

}  // namespace

// The view refers to a string literal, so it stays valid after the mode is gone.
std::string_view OnEnterMode::tag() const { return MODE_TAGS[static_cast<std::size_t>(kind)]; }

std::string OnEnterMode::default_id() const {
    return kind == Kind::RunAction ? action : std::string(tag());
}

// Presence alone decides, so an explicit empty id is returned as it is and does not fall back to
// the default.
std::string OnEnterStep::effective_id() const { return id ? *id : mode.default_id(); }

// The initialiser follows the field order of the struct, which puts load_error before display,
// while the parameters have them the other way round.
Pipeline Pipeline::create(std::string id, std::string path, std::string file_name,
                          std::string content, std::string body, std::vector<Stage> stages,
                          std::optional<DisplayProperties> display,
                          std::optional<std::string> load_error) {
    // Braced initialisers run in order, so `name` copies `id` before it is moved.
    return Pipeline{std::string(id),      std::move(id),         std::move(path),
                    std::move(file_name), std::move(content),    std::move(body),
                    std::move(stages),    std::move(load_error), std::move(display)};
}

rec::R<OnEnterStep> read_on_enter_step(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct OnEnterStep"));
    OnEnterStep step;
    // The mode has to be known first, because it decides whether `action` is required. With
    // another mode an `action` key is never looked at.
    auto kind = TRY(map.tag_enum<OnEnterMode::Kind>("mode", MODE_TAGS));
    step.mode = kind == OnEnterMode::Kind::RunAction
                    ? OnEnterMode::run_action(TRY(map.required("action", rec::read_string)))
                    : OnEnterMode::of(kind);
    step.id = TRY(map.optional("id", rec::read_string));
    // The names in `needs` are taken as written; nothing here checks that a step with such an
    // effective id exists in the stage.
    step.needs = TRY(reading::list_or_null_empty(map, "needs", rec::read_string));
    return step;
}

rec::R<Stage> read_stage(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct Stage"));
    Stage stage;
    // read_string does not convert, so a stage named 42 has to be quoted in the YAML.
    stage.value = TRY(map.required("value", rec::read_string));
    stage.display = TRY(map.optional("display", read_display));
    const Value* on_enter = TRY(on_enter_value(map));
    // A missing key and an explicit null both leave the step list empty; anything else must be a
    // sequence.
    if (on_enter && !on_enter->is_null()) {
        stage.on_enter = TRY(rec::read_seq(*on_enter, read_on_enter_step));
    }
    return stage;
}

rec::R<PipelineMetadata> read_pipeline_metadata(const Value& value) {
    if (value.is_null()) return PipelineMetadata{};
    auto map = TRY(rec::MapReader::open(value, "struct PipelineMetadata"));
    PipelineMetadata metadata;
    // The first bad stage fails the whole read through TRY; no partial list is returned.
    metadata.stages = TRY(reading::list_or_null_empty(map, "stages", read_stage));
    metadata.display = TRY(map.optional("display", read_display));
    return metadata;
}

nlohmann::json on_enter_step_to_json(const OnEnterStep& step) {
    nlohmann::json out = nlohmann::json::object();
    out["mode"] = step.mode.tag();
    // The action is written just for the mode whose reader requires it, so a written step can be
    // read back.
    if (step.mode.kind == OnEnterMode::Kind::RunAction) out["action"] = step.mode.action;
    out["needs"] = step.needs;
    if (step.id) out["id"] = *step.id;
    return out;
}

nlohmann::json stage_to_json(const Stage& stage) {
    nlohmann::json out = nlohmann::json::object();
    out["value"] = stage.value;
    if (stage.display) out["display"] = display_to_json(*stage.display);
    // Starting from array() makes a stage without steps write [] and not null.
    nlohmann::json steps = nlohmann::json::array();
    for (const OnEnterStep& step : stage.on_enter) steps.push_back(on_enter_step_to_json(step));
    out["onEnter"] = std::move(steps);
    return out;
}

}  // namespace tarvic
