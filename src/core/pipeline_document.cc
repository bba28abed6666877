// Pipeline documents and their validation, checked in a fixed order so the first problem reported
// is stable.
#include "core/pipeline_document.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "core/record_file.h"

namespace tarvic::pipeline {

namespace {

// Turns the text of a pipeline file into a Pipeline and checks its stages for repeated values,
// repeated step ids, unknown needs and cycles. parse_pipeline_from_file reads the text and hands
// it to parse_pipeline_from_content, which splits it, reads the metadata and keeps the outcome of
// validate_pipeline as the load error. A broken rule therefore still gives a Pipeline, whereas a
// failed read, split or metadata parse gives a ProjectError. The step checks share one list in
// which ids[i] belongs to stage.on_enter[i]; the cycle search runs last, on ids already known to
// be unique.
std::optional<std::string> duplicate_stage_value(std::string_view pipeline_id,
                                                 const std::vector<Stage>& stages) {
    std::set<std::string_view> seen;
    for (const Stage& stage : stages) {
        if (!seen.insert(stage.value).second) {
            return fmt::format("pipeline '{}' has duplicate stage value '{}'", pipeline_id,
                               stage.value);
        }
    }
    return {};
}

std::optional<std::string> duplicate_step_id(std::string_view pipeline_id, const Stage& stage,
                                             const std::vector<std::string>& ids) {
    // The set holds views into ids, so that list must stay unchanged while the set is in use.
    std::set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (!seen.insert(id).second) {
            return fmt::format(
                "pipeline '{}' stage '{}' has duplicate step id '{}' \u2014 set an explicit `id:` "
                "on one of them",
                pipeline_id, stage.value, id);
        }
    }
    return {};
}

std::optional<std::string> unknown_need(std::string_view pipeline_id, const Stage& stage,
                                        const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < stage.on_enter.size(); ++i) {
        for (const std::string& need : stage.on_enter[i].needs) {
            // Only steps of the same stage count; a need that names a step of another stage is
            // unknown. A step that needs itself passes here and is caught by the cycle search as
            // "a → a".
            if (std::find(ids.begin(), ids.end(), need) == ids.end()) {
                return fmt::format("pipeline '{}' stage '{}': step '{}' needs unknown step '{}'",
                                   pipeline_id, stage.value, ids[i], need);
            }
        }
    }
    return {};
}

std::optional<std::string> needs_cycle(std::string_view pipeline_id, const Stage& stage,
                                       const std::vector<std::string>& ids) {
    NeedsGraph graph;
    VisitStates state;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // emplace keeps the first entry of a repeated id and would drop the later step's needs,
        // which is why duplicate_step_id has to run before this.
        graph.emplace(ids[i], stage.on_enter[i].needs);
        state.emplace(ids[i], VisitState::Unvisited);
    }
    for (const std::string& id : ids) {
        // The states are shared by all searches of the stage, so a step finished by an earlier
        // search is not walked again.
        if (state[id] != VisitState::Unvisited) continue;
        std::vector<std::string> path;
        if (auto cycle = dfs_find_cycle(id, graph, state, path)) {
            return fmt::format("pipeline '{}' stage '{}' has a `needs:` cycle: {}", pipeline_id,
                               stage.value, fmt::join(*cycle, " \u2192 "));
        }
    }
    return {};
}

}  // namespace

std::optional<std::vector<std::string>> dfs_find_cycle(const std::string& id,
                                                       const NeedsGraph& needs, VisitStates& state,
                                                       std::vector<std::string>& path) {
    // An explicit stack instead of recursion: a long chain of needs in a file must not exhaust
    // the call stack. Each frame is a step on `path` and the position in its needs list.
    static const std::vector<std::string> NO_NEEDS;
    struct Frame {
        const std::vector<std::string>* needs;
        std::size_t next;
    };
    // path and stack grow together here and shrink together below, so path.back() is the step of
    // the top frame.
    auto enter = [&](const std::string& step, std::vector<Frame>& stack) {
        state[step] = VisitState::InProgress;
        path.push_back(step);
        auto it = needs.find(step);
        // A step that is not in the graph is treated as one without needs.
        stack.push_back({it == needs.end() ? &NO_NEEDS : &it->second, 0});
    };
    std::vector<Frame> stack;
    enter(id, stack);
    while (!stack.empty()) {
        // This reference holds only until enter() pushes a frame, which may move the vector's
        // storage. The position is therefore advanced before that call, and frame is not used
        // after it.
        Frame& frame = stack.back();
        if (frame.next == frame.needs->size()) {
            // Everything reachable from this step has been searched without meeting a cycle, so
            // later paths that lead here can skip it.
            state[path.back()] = VisitState::Done;
            path.pop_back();
            stack.pop_back();
            continue;
        }
        const std::string& next = (*frame.needs)[frame.next++];
        // An id without a state is inserted with the zero value, which is Unvisited as long as
        // that enumerator stays first.
        VisitState next_state = state[next];
        if (next_state == VisitState::Done) continue;
        // A step in progress is still on path, so the part of path from it onwards closes a cycle.
        // If a needs b, b needs c and c needs b, path is a, b, c and the result is b, c, b; the
        // lead-in a is left out.
        if (next_state == VisitState::InProgress) {
            std::vector<std::string> cycle(std::find(path.begin(), path.end(), next), path.end());
            cycle.push_back(next);
            return cycle;
        }
        enter(next, stack);
    }
    return {};
}

std::optional<std::string> validate_pipeline(std::string_view pipeline_id,
                                             const std::vector<Stage>& stages) {
    // Stage values come first because the messages of the later checks identify a stage by its
    // value.
    if (auto message = duplicate_stage_value(pipeline_id, stages)) return message;
    for (const Stage& stage : stages) {
        std::vector<std::string> ids;
        for (const OnEnterStep& step : stage.on_enter) ids.push_back(step.effective_id());
        if (auto message = duplicate_step_id(pipeline_id, stage, ids)) return message;
        if (auto message = unknown_need(pipeline_id, stage, ids)) return message;
        if (auto message = needs_cycle(pipeline_id, stage, ids)) return message;
    }
    return {};
}

Result<Pipeline, ProjectError> parse_pipeline_from_file(const std::filesystem::path& path,
                                                        std::string_view file_name) {
    std::string content = TRY(record_file::read(path));
    return parse_pipeline_from_content(record_file::path_text(path), file_name, std::move(content));
}

Result<Pipeline, ProjectError> parse_pipeline_from_content(std::string path,
                                                           std::string_view file_name,
                                                           std::string content) {
    content = record_file::without_byte_order_mark(std::move(content));
    document::SplitDocument split = TRY(record_file::split(content));
    // A document without metadata is no error: it gets an empty PipelineMetadata. Only a failed
    // read of the metadata leaves through TRY.
    PipelineMetadata metadata =
        TRY(record_file::read_metadata(split, "Failed to parse pipeline metadata",
                                       read_pipeline_metadata))
            .value_or(PipelineMetadata{});
    std::string id = record_file::strip_md_once(file_name);
    // Has to run before the call below, which moves id and the stages away.
    auto load_error = validate_pipeline(id, metadata.stages);
    return Pipeline::create(std::move(id), std::move(path), std::string(file_name),
                            std::move(content), std::move(split.body), std::move(metadata.stages),
                            std::move(metadata.display), std::move(load_error));
}

}  // namespace tarvic::pipeline
