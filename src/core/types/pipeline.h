// Pipeline records: the ordered stages an artifact moves through and their on-enter steps.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/value.h"
#include "core/types/display.h"

namespace tarvic {

// What a step does when an artifact enters its stage; tagged by the step's `mode` key.
struct OnEnterMode {
    enum class Kind { RunAction, StartWorking, StopWorking, CreatePr };
    Kind kind = Kind::StartWorking;
    // The action to run; only RunAction has one.
    std::string action;

    static OnEnterMode run_action(std::string action) {
        return {Kind::RunAction, std::move(action)};
    }
    static OnEnterMode of(Kind kind) { return {kind, {}}; }

    // "run-action", "start-working", "stop-working" or "create-pr".
    std::string_view tag() const;
    // The id of a step without an explicit one: the action's name, else the tag.
    std::string default_id() const;
    friend bool operator==(const OnEnterMode&, const OnEnterMode&) = default;
};

struct OnEnterStep {
    OnEnterMode mode;
    std::optional<std::string> id;
    // Effective ids of other steps of the same stage that must come first.
    std::vector<std::string> needs;

    // `id` when set, else the mode's default id.
    std::string effective_id() const;
    friend bool operator==(const OnEnterStep&, const OnEnterStep&) = default;
};

struct Stage {
    // What an artifact's `stage` key holds while it is in this stage.
    std::string value;
    std::optional<DisplayProperties> display;
    std::vector<OnEnterStep> on_enter;
    friend bool operator==(const Stage&, const Stage&) = default;
};

struct Pipeline {
    std::string id;
    std::string name;
    std::string path;
    std::string file_name;
    std::string content;
    std::string body;
    std::vector<Stage> stages;
    // The first rule the stages break; a pipeline that breaks one is still read.
    std::optional<std::string> load_error;
    std::optional<DisplayProperties> display;

    static Pipeline create(std::string id, std::string path, std::string file_name,
                           std::string content, std::string body, std::vector<Stage> stages,
                           std::optional<DisplayProperties> display,
                           std::optional<std::string> load_error);
    friend bool operator==(const Pipeline&, const Pipeline&) = default;
};

// The front matter of a pipeline document; other keys (an `id`, a `name`) are ignored.
struct PipelineMetadata {
    std::vector<Stage> stages;
    std::optional<DisplayProperties> display;
    friend bool operator==(const PipelineMetadata&, const PipelineMetadata&) = default;
};

// Null reads as a mapping without keys; `stages` absent or null is the empty list.
rec::R<PipelineMetadata> read_pipeline_metadata(const Value& value);

rec::R<OnEnterStep> read_on_enter_step(const Value& value);
// `onEnter` may also be spelt `on_enter`, but not both in one stage.
rec::R<Stage> read_stage(const Value& value);

// "value", "display" only when present, "onEnter" always.
nlohmann::json stage_to_json(const Stage& stage);
// "mode", "action" for run-action, "needs" always, "id" only when present.
nlohmann::json on_enter_step_to_json(const OnEnterStep& step);

}  // namespace tarvic
