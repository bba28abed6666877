// Presentation of review comments: the threaded list and the confirmation lines of the comment
// commands, for people and as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/output.h"
#include "core/types/comment.h"

namespace tarvic::commands::display::comment {

// JSON: {"comments": [threads], "count": n}. For people: "No comments found." (dimmed), or a
// header and one block per thread in the order given.
std::string render_list(const std::vector<CommentThread>& threads, OutputFormat format);

std::string render_added(std::string_view artifact_id, std::string_view comment_id,
                         OutputFormat format);
std::string render_replied(std::string_view comment_id, std::string_view reply_id,
                           OutputFormat format);
std::string render_deleted(std::string_view comment_id, OutputFormat format);
std::string render_resolved(std::string_view comment_id, OutputFormat format);

// The thread text as the list shows it: whole up to 120 bytes, else its first 117 bytes (fewer
// when a character would be cut) followed by "...".
std::string preview(std::string_view text);

}  // namespace tarvic::commands::display::comment
