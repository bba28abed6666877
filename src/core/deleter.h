// Deleting an artifact together with its review comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic {
class CommentProvider;
class ProjectProvider;
}  // namespace tarvic

namespace tarvic::deleter {

struct DeleteResult {
    std::string artifact_id;
    // As they were before the deletion.
    std::string title;
    std::optional<std::string> type;
    // 0 when removing them failed.
    std::uint64_t comments_deleted = 0;
    // The comment store's message when removing the comments failed.
    std::optional<std::string> comment_error;
};

// Removes the artifact's document, then its comment threads. Fails with "Artifact '{}' not
// found." when the store cannot load it, and with the store's text when the document cannot be
// removed (the comments are then left alone). A failure to remove the comments does not fail the
// deletion; nothing is rolled back.
Result<DeleteResult, std::string> delete_artifact_with_comments(std::string_view artifact_id,
                                                                const ProjectProvider& store,
                                                                CommentProvider& comments);

}  // namespace tarvic::deleter
