// Deleting an artifact together with its review comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic {

class ProjectProvider;
class CommentProvider;

namespace deleter {

struct DeleteResult {
    std::string artifact_id;
    std::string title;
    std::optional<std::string> type;
    // 0 when removing the comments failed.
    std::uint64_t comments_deleted = 0;
    // The comment store's message when removing the comments failed.
    std::optional<std::string> comment_error;
    friend bool operator==(const DeleteResult&, const DeleteResult&) = default;
};

// Removes the document first, then its comments, holding the artifact's lock from the read of the
// document to its removal: an update in flight finishes first, or finds the artifact gone and
// never writes it back. Nothing is rolled back: once the document is gone, a failing comment store
// only shows in `comment_error`. Fails with "Artifact '{}' not found." (also for a document that
// no longer parses, or one another command removed first) or with the project store's message
// (its lock not granted in time among them), in which case the comments are left alone.
Result<DeleteResult, std::string> delete_artifact_with_comments(std::string_view artifact_id,
                                                                const ProjectProvider& store,
                                                                CommentProvider& comments);

}  // namespace deleter
}  // namespace tarvic
