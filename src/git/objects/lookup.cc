// Commit, tree and blob lookups by id; blobs through the filters both ways.
#include "git/objects/lookup.h"

#include <git2.h>

#include <memory>

#include "git/errors.h"
#include "git/repo.h"

namespace tarvic::git::objects {

// Each lookup turns the ObjectId into a git_oid, calls libgit2 and puts the raw handle it gets
// into an owning pointer. commit_tree builds on commit, and both report failure as text through
// failure_text, while checked_out_bytes hands back the GitError itself. The last two report no
// error: a failure becomes no id in cleaned_id and true in file_modes_count.
std::string failure_text(int code) { return last_error(code).text(); }

Result<CommitPtr, std::string> commit(const Repository& repository, const ObjectId& id) {
    git_oid oid;
    id.to(oid);
    git_commit* raw = nullptr;
    const int code = git_commit_lookup(&raw, repository.get(), &oid);
    if (code < 0) return err(failure_text(code));
    return CommitPtr(raw);
}

Result<TreePtr, std::string> commit_tree(const Repository& repository, const ObjectId& id) {
    // A failed commit lookup returns here with its text. The tree holds its own reference, so it
    // outlives this commit.
    const CommitPtr found = TRY(commit(repository, id));
    git_tree* tree = nullptr;
    const int code = git_commit_tree(&tree, found.get());
    if (code < 0) return err(failure_text(code));
    return TreePtr(tree);
}

Result<std::string, GitError> checked_out_bytes(git_repository* repository, const ObjectId& blob,
                                                const std::string& path, const ObjectId& commit) {
    git_oid oid;
    blob.to(oid);
    git_blob* raw = nullptr;
    int code = git_blob_lookup(&raw, repository, &oid);
    if (code < 0) return err(last_error(code));
    const std::unique_ptr<git_blob, void (*)(git_blob*)> found(raw, git_blob_free);
    git_blob_filter_options options;
    git_blob_filter_options_init(&options, GIT_BLOB_FILTER_OPTIONS_VERSION);
    options.flags = GIT_BLOB_FILTER_ATTRIBUTES_FROM_COMMIT;
    commit.to(options.attr_commit_id);
    git_buf filtered = GIT_BUF_INIT;
    code = git_blob_filter(&filtered, found.get(), path.c_str(), &options);
    // Copied by pointer and size, since content may hold zero bytes, and before the buffer is
    // disposed of.
    std::string bytes = code < 0 ? std::string() : std::string(filtered.ptr, filtered.size);
    git_buf_dispose(&filtered);
    if (code < 0) return err(last_error(code));
    return bytes;
}

std::optional<ObjectId> cleaned_id(git_repository* repository, const std::string& path) {
    git_oid id;
    // The first path names the file to read, the second the path whose filters apply.
    if (git_repository_hashfile(&id, repository, path.c_str(), GIT_OBJECT_BLOB, path.c_str()) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return ObjectId::from(id);
}

bool file_modes_count(git_repository* repository) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) < 0) return true;
    const ConfigPtr config(raw);
    int value = 1;
    // An unset key fails this read too, and so counts as true.
    if (git_config_get_bool(&value, config.get(), "core.filemode") < 0) return true;
    return value != 0;
}

}  // namespace tarvic::git::objects
