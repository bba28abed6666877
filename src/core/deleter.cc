// Deleting an artifact together with its review comments.
#include "core/deleter.h"

#include <fmt/core.h>

#include "core/comment_provider.h"
#include "core/provider.h"

namespace tarvic::deleter {

// Deletes an artifact under its lock, then its comments through a separate store. The document is
// loaded beforehand because its title and type go into the result and are gone after the deletion.
// If deleting the document fails, TRY returns before the comments are touched.
Result<DeleteResult, std::string> delete_artifact_with_comments(std::string_view artifact_id,
                                                                const ProjectProvider& store,
                                                                CommentProvider& comments) {
    const auto not_found = [&] {
        return err(fmt::format("Artifact '{}' not found.", artifact_id));
    };
    auto lock = store.lock_artifact(artifact_id);
    if (!lock.ok()) {
        // A missing artifact gives the same text whether the lock or the load notices it.
        if (lock.error().kind == LockError::Kind::NotFound) return not_found();
        return err(std::move(lock.error().message));
    }
    std::optional<Artifact> artifact = store.load_artifact(artifact_id);
    if (!artifact) return not_found();

    DeleteResult result;
    result.artifact_id = std::string(artifact_id);
    result.title = std::move(artifact->title);
    result.type = std::move(artifact->type);
    TRY(store.delete_artifact(**lock));

    auto removed = comments.delete_comments_for_artifact(artifact_id);
    if (removed.ok()) {
        result.comments_deleted = *removed;
    } else {
        // The document is already gone, so this still counts as success.
        result.comment_error = std::move(removed).error();
    }
    return result;
}

}  // namespace tarvic::deleter
