// The reports of changes to artifacts: a check-marked line for people (human and raw output) or a
// small JSON object holding "status": "ok".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/output.h"

namespace tarvic::commands::output {

// (label, value text) pairs, already formatted.
using Changes = std::vector<std::pair<std::string, std::string>>;

std::string render_update_success(std::string_view id, const Changes& changes, OutputFormat format);
std::string render_content_update_success(std::string_view id, OutputFormat format);
std::string render_body_edit_success(std::string_view id, std::uint64_t replacements,
                                     OutputFormat format);
// Human text only: JSON callers show the created artifact itself.
std::string render_artifact_create_success(std::string_view id, std::string_view template_type,
                                           std::string_view title, OutputFormat format);
std::string render_artifact_delete_success(std::string_view id, std::string_view title,
                                           const std::optional<std::string>& type,
                                           std::uint64_t comments_deleted,
                                           const std::optional<std::string>& comment_error,
                                           OutputFormat format);

}  // namespace tarvic::commands::output
