// The reports of changes to templates, actions and pipelines: one confirmation line for people (a
// pipeline rename adds a warning line), a small JSON object holding "status": "ok" otherwise.
#pragma once

#include <string>
#include <string_view>

#include "commands/output.h"

namespace tarvic::commands::output {

std::string render_action_create_success(std::string_view name, OutputFormat format);
std::string render_action_update_success(std::string_view name, OutputFormat format);
std::string render_action_delete_success(std::string_view name, OutputFormat format);
std::string render_action_rename_success(std::string_view old_name, std::string_view new_name,
                                         OutputFormat format);

std::string render_pipeline_create_success(std::string_view id, OutputFormat format);
std::string render_pipeline_update_success(std::string_view id, OutputFormat format);
std::string render_pipeline_delete_success(std::string_view id, OutputFormat format);
// Always warns that what refers to the old id is not rewritten.
std::string render_pipeline_rename_success(std::string_view old_id, std::string_view new_id,
                                           OutputFormat format);

std::string render_template_create_success(std::string_view name, OutputFormat format);
std::string render_template_update_success(std::string_view name, OutputFormat format);
std::string render_template_delete_success(std::string_view name, OutputFormat format);

}  // namespace tarvic::commands::output
