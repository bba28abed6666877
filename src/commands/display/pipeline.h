// Presentation of pipelines: one pipeline with its stages and on-enter steps, and the pipeline
// list with each stage chain; a pipeline that failed validation is shown with its load error.
#pragma once

#include <string>
#include <vector>

#include "commands/output.h"
#include "core/types/pipeline.h"

namespace tarvic::commands::display::pipeline {

// Raw: the stored text. JSON: "body" (trimmed), "display", "id", "load_error", "stages". For
// people: the id, the load error, the stages with their steps, colour and icon, and the body.
std::string render_get(const Pipeline& pipeline, OutputFormat format);

// In the order given. Raw: the ids, one a line. JSON: an array of render_get's objects. For
// people: "  {glyph} {id} — {stage → stage}", with a red "[invalid]" after an invalid one.
std::string render_list(const std::vector<Pipeline>& pipelines, OutputFormat format);

}  // namespace tarvic::commands::display::pipeline
