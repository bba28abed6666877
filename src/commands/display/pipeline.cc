// One pipeline and the pipeline list in every output form.
#include "commands/display/pipeline.h"

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "commands/display/common.h"
#include "commands/style.h"

namespace tarvic::commands::display::pipeline {
namespace {

using style::Color;

// Builds the raw, JSON and human forms of pipelines. Both public functions share one JSON builder,
// so a list entry has the same object as a single record. The human view of one pipeline is put
// together from pieces that each end their own lines or are empty, so they can be concatenated
// without checks; the list squeezes each pipeline into one line with its stage chain.
nlohmann::json pipeline_json(const Pipeline& pipeline) {
    nlohmann::json stages = nlohmann::json::array();
    for (const Stage& stage : pipeline.stages) stages.push_back(stage_to_json(stage));
    return {{"body", unicode::trim(pipeline.body)},
            {"display", display_json(pipeline.display)},
            {"id", pipeline.id},
            {"load_error", pipeline.load_error ? nlohmann::json(*pipeline.load_error) : nullptr},
            {"stages", std::move(stages)}};
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

// "run-action (review)", "start-working", ...; the needed steps dimmed after it.
std::string step_description(const OnEnterStep& step) {
    std::string text(step.mode.tag());
    // Only a run-action step shows its action, since the tag alone would not tell which action
    // runs.
    if (step.mode.kind == OnEnterMode::Kind::RunAction) text += " (" + step.mode.action + ")";
    if (!step.needs.empty()) {
        text.append(" ").append(
            style::dimmed(std::string("needs: ").append(joined(step.needs, ", "))));
    }
    return text;
}

std::string stage_lines(const Pipeline& pipeline) {
    // An empty pipeline still gets a "Stages" line, so the missing stages are stated and not just
    // left out.
    if (pipeline.stages.empty()) return labelled("Stages", style::dimmed("(none)"));
    std::string text = "  " + style::bold_colored("Stages", Color::Green) + ":\n";
    for (const Stage& stage : pipeline.stages) {
        text += "    " + style::bold(stage.value) + "\n";
        for (const OnEnterStep& step : stage.on_enter) {
            text += "      - " + step_description(step) + "\n";
        }
    }
    return text;
}

std::string load_error_line(const Pipeline& pipeline) {
    // The empty text lets render_get add this piece unconditionally.
    if (!pipeline.load_error) return {};
    return "  " + style::bold_colored("Load error", Color::Red) + ": " + *pipeline.load_error +
           "\n";
}

std::string list_line(const Pipeline& pipeline) {
    std::string chain;
    if (pipeline.stages.empty()) {
        chain = style::dimmed("(no stages)");
    } else {
        std::vector<std::string> values;
        for (const Stage& stage : pipeline.stages) values.push_back(stage.value);
        chain = joined(values, " \u2192 ");
    }
    // Without an icon the glyph is empty, and its separating blank is left out too, so the id
    // follows the two leading blanks directly.
    const std::string glyph = icon_glyph(pipeline.display);
    const std::string head =
        "  " + (glyph.empty() ? "" : glyph + " ") + style::bold(pipeline.id) + " \u2014 " + chain;
    // An invalid pipeline keeps its full stage chain; the mark is only added at the end, and the
    // error text itself appears in render_get.
    if (!pipeline.load_error) return head + "\n";
    return head + " " + style::colored("[invalid]", Color::Red) + "\n";
}

}  // namespace

std::string render_get(const Pipeline& pipeline, OutputFormat format) {
    // Returned as stored, with neither trimming nor a line feed added.
    if (format == OutputFormat::Raw) return pipeline.content;
    if (format == OutputFormat::Json) return json_text(pipeline_json(pipeline));
    // The `false` leaves out the emoji line, though the JSON form still carries the emoji.
    return record_heading(pipeline.id) + load_error_line(pipeline) + stage_lines(pipeline) +
           display_lines(pipeline.display, false) + body_section(pipeline.body);
}

// The callbacks build a name, object or line from an index, while record_list chooses the form and
// supplies the notice for an empty list.
std::string render_list(const std::vector<Pipeline>& pipelines, OutputFormat format) {
    return record_list(
        pipelines.size(), format, "No pipelines found.\n",
        [&](std::size_t i) { return pipelines[i].id; },
        [&](std::size_t i) { return pipeline_json(pipelines[i]); },
        [&](std::size_t i) { return list_line(pipelines[i]); });
}

}  // namespace tarvic::commands::display::pipeline
