// The document first, then the comments: a half-done deletion never leaves comments without
// their artifact unreported.
#include "core/deleter.h"

#include "core/comment_provider.h"
#include "core/provider.h"

namespace tarvic::deleter {

Result<DeleteResult, std::string> delete_artifact_with_comments(std::string_view artifact_id,
                                                                const ProjectProvider& store,
                                                                CommentProvider& comments) {
    const auto artifact = store.load_artifact(artifact_id);
    if (!artifact) return err("Artifact '" + std::string(artifact_id) + "' not found.");
    DeleteResult result{std::string(artifact_id), artifact->title, artifact->type, 0, std::nullopt};
    TRY(store.delete_artifact(artifact_id));
    auto removed = comments.delete_comments_for_artifact(artifact_id);
    if (removed.ok()) {
        result.comments_deleted = *removed;
    } else {
        result.comment_error = std::move(removed).error();
    }
    return result;
}

}  // namespace tarvic::deleter
