// The handlers of the comment commands: add, list, reply to, resolve and delete review-comment
// threads through a project's comment store. They return the text to show or a CliError and
// never print, apart from one warning on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "commands/error.h"
#include "commands/output.h"
#include "core/comment_provider.h"

namespace tarvic::commands::comment {

// Stores a new open thread on the whole document of the artifact (already resolved by the
// caller), with the id "comment-{ms}-{author}".
HandlerResult handle_add(CommentProvider& store, std::string_view artifact_id,
                         std::string_view body, std::string_view author, CommentOrigin origin,
                         OutputFormat format, const Clock& clock = system_clock());

// The project's threads that are not drafts (newest first), or one artifact's (by id).
HandlerResult handle_list(CommentProvider& store, std::optional<std::string_view> artifact_id,
                          OutputFormat format);

// Adds a reply "reply-{ms}-{author}"; a reply from an agent also clears the thread's processing
// marker, and a failure to clear it is only a warning.
HandlerResult handle_reply(CommentProvider& store, std::string_view comment_id,
                           std::string_view body, std::string_view author, CommentOrigin origin,
                           OutputFormat format, const Clock& clock = system_clock());

HandlerResult handle_delete(CommentProvider& store, std::string_view comment_id,
                            OutputFormat format);

HandlerResult handle_resolve(CommentProvider& store, std::string_view comment_id,
                             OutputFormat format);

}  // namespace tarvic::commands::comment
