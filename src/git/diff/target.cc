// Resolving diff sides and reading one file from a side, through libgit2 and, for the working
// directory, through descriptors opened one path component at a time.
#include "git/diff/target.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unicode.h"
#include "git/objects/lookup.h"
#include "git/repo.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::diff {
namespace {

using objects::failure_text;

// The constant is a string_view, so its digits are copied into a std::string to give libgit2 a
// NUL-terminated text. The tree then goes through the ordinary lookup and comes back as an owned
// handle like that of a real commit.
Result<TreePtr, std::string> empty_tree(const Repository& repository) {
    git_oid id;
    const std::string hex(EMPTY_TREE_ID);
    int code = git_oid_fromstr(&id, hex.c_str());
    if (code < 0) return err(failure_text(code));
    git_tree* tree = nullptr;
    code = git_tree_lookup(&tree, repository.get(), &id);
    if (code < 0) return err(failure_text(code));
    return TreePtr(tree);
}

// Takes the tree by value and moves it in: the result owns it, and readers borrow it through
// target.tree.get() for as long as the target lives.
ResolvedTarget tree_side(TreePtr tree) { return {ResolvedTarget::Kind::Tree, std::move(tree)}; }

// The commit a revision names, peeled.
Result<ObjectId, std::string> revision_commit(const Repository& repository,
                                              const std::string& revision) {
    // Each raw pointer goes into its handle only after the code has been checked, since a failed
    // call gives nothing to release. Peeling returns a second object with its own ownership, even
    // when the first is already a commit, so both need a handle. An annotated tag is followed to
    // its commit; a tree or blob has none and ends in an error.
    git_object* raw = nullptr;
    int code = git_revparse_single(&raw, repository.get(), revision.c_str());
    if (code < 0) return err(failure_text(code));
    const ObjectPtr object(raw);
    git_object* peeled = nullptr;
    code = git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT);
    if (code < 0) return err(failure_text(code));
    const ObjectPtr commit(peeled);
    return ObjectId::from(*git_object_id(commit.get()));
}

Result<ObjectId, std::string> head_commit(const Repository& repository) {
    return revision_commit(repository, "HEAD");
}

// The content pointer belongs to the blob, so the bytes are copied out before the blob is freed.
// The explicit size keeps zero bytes inside the content. An id that names something other than a
// blob fails in the lookup.
Result<std::string, std::string> blob_bytes(const Repository& repository, const git_oid& id) {
    git_blob* raw = nullptr;
    const int code = git_blob_lookup(&raw, repository.get(), &id);
    if (code < 0) return err(failure_text(code));
    const auto size = static_cast<std::size_t>(git_blob_rawsize(raw));
    std::string bytes(static_cast<const char*>(git_blob_rawcontent(raw)), size);
    git_blob_free(raw);
    return bytes;
}

Result<std::string, std::string> tree_bytes(const Repository& repository, const git_tree* tree,
                                            std::string_view path) {
    const std::string name(path);
    git_tree_entry* entry = nullptr;
    const int code = git_tree_entry_bypath(&entry, tree, name.c_str());
    if (code < 0) return err(failure_text(code));
    // Type and id are taken out before the entry is freed, because the id pointer leads into it.
    // Folders and submodules both end as NOT_A_BLOB; a symbolic link is a blob holding its link
    // text, which matches what the working directory read returns.
    const bool is_blob = git_tree_entry_type(entry) == GIT_OBJECT_BLOB;
    const git_oid id = *git_tree_entry_id(entry);
    git_tree_entry_free(entry);
    if (!is_blob) return err(std::string(NOT_A_BLOB));
    return blob_bytes(repository, id);
}

Result<std::string, std::string> index_bytes(const Repository& repository, std::string_view path) {
    git_index* raw = nullptr;
    const int code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(failure_text(code));
    const IndexPtr index(raw);
    const std::string name(path);
    // Stage 0 is the ordinary entry. A path in a merge conflict has entries at stages 1 to 3
    // instead, so it is reported as NOT_IN_INDEX. The entry belongs to the index and must not be
    // freed; the handle keeps it valid until the blob has been read.
    const git_index_entry* entry = git_index_get_bypath(index.get(), name.c_str(), 0);
    if (entry == nullptr) return err(std::string(NOT_IN_INDEX));
    return blob_bytes(repository, entry->id);
}

// An earlier error passes through unchanged; only bytes that were read can turn into NOT_UTF8.
Result<std::string, std::string> utf8_text(Result<std::string, std::string> bytes) {
    if (bytes.ok() && !unicode::is_valid_utf8(*bytes)) return err(std::string(NOT_UTF8));
    return bytes;
}

// The link text of a symbolic link.
Result<std::string, std::string> link_text(int dir, const char* name, std::size_t size_hint) {
    // readlinkat cuts a long text without an error, so only a result shorter than the buffer is
    // known to be whole. The spare byte lets a correct hint succeed at once: 10 bytes in a buffer
    // of 11. It also keeps a hint of 0 from giving an empty buffer that doubling could not grow.
    std::string text(size_hint + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name, text.data(), text.size());
        if (n < 0) return err(platform::system_message(errno));
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        // The link may have been replaced since its size was taken. With a hint of 10 and a text
        // now 30 bytes long, the buffer goes from 11 to 22 to 44, and the third read fits.
        text.resize(text.size() * 2);
    }
}

Result<std::string, std::string> regular_file(int dir, const char* name) {
    // Non-blocking, so that a FIFO put in place after the check cannot hold the read.
    const platform::Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since the caller's
    // check.
    if (fd.get() < 0) return err(platform::system_message(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return err(platform::system_message(errno));
    // The caller checked the name; this checks the file actually opened, which may be another one
    // by now.
    if (!S_ISREG(info.st_mode)) return err(platform::system_message(EINVAL));
    auto bytes = platform::read_all(fd.get(), info);
    if (!bytes.ok()) return err(bytes.error().message());
    return std::move(bytes).value();
}

}  // namespace

// Compares whole components as text, without touching the disk: "a/..b/c.." passes, while "a/../b"
// is refused although it would stay inside. Empty and "." components are accepted here and skipped
// by read_worktree_file.
std::optional<std::string> path_refusal(std::string_view path) {
    bool refused = path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos;
    for (std::size_t start = 0; !refused && start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        refused = path.substr(start, end - start) == "..";
        start = end + 1;
    }
    if (!refused) return std::nullopt;
    return "Path must be relative and inside the repository: " + std::string(path);
}

Result<ResolvedTarget, std::string> resolve_target(const Repository& repository,
                                                   const DiffTarget& target) {
    switch (target.kind) {
        case DiffTarget::Kind::WorkingTree:
            return ResolvedTarget{ResolvedTarget::Kind::WorkingTree, nullptr};
        case DiffTarget::Kind::Index:
            return ResolvedTarget{ResolvedTarget::Kind::Index, nullptr};
        case DiffTarget::Kind::Revision:
            break;
    }
    git_object* raw = nullptr;
    const int code = git_revparse_single(&raw, repository.get(), target.revision.c_str());
    // Only "not found" counts as a missing parent; other failures, such as malformed text, stay
    // errors. With a single commit, "HEAD~1" gives the empty tree, so a diff against it shows
    // every file as added. The text alone decides: the part before '~' or '^' need not exist.
    if (code == GIT_ENOTFOUND && target.revision.find_first_of("~^") != std::string::npos) {
        return tree_side(TRY(empty_tree(repository)));
    }
    if (code < 0) return err(failure_text(code));
    const ObjectPtr object(raw);
    // Peeling to a commit first means that a revision naming a tree directly, such as
    // "HEAD^{tree}", is an error.
    git_object* peeled = nullptr;
    const int peel = git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT);
    if (peel < 0) return err(failure_text(peel));
    const ObjectPtr commit(peeled);
    return tree_side(
        TRY(objects::commit_tree(repository, ObjectId::from(*git_object_id(commit.get())))));
}

Result<ResolvedTarget, std::string> resolve_base_target(const Repository& repository,
                                                        const DiffParams& params) {
    // Without a revision as base there is no branch to fork from, so the flag is ignored and the
    // head is not looked up.
    if (!params.merge_base || params.base.kind != DiffTarget::Kind::Revision) {
        return resolve_target(repository, params.base);
    }
    // The working tree and the index have no commit of their own, so HEAD stands in for both.
    const ObjectId head = params.head.kind == DiffTarget::Kind::Revision
                              ? TRY(revision_commit(repository, params.head.revision))
                              : TRY(head_commit(repository));
    // The base goes in as text, not as a resolved commit, because it has to name a branch:
    // "HEAD~1" fails here although resolve_target accepts it.
    auto merge_base = repo::resolve_merge_base(repository, params.base.revision, head);
    if (!merge_base.ok()) return err(merge_base.error().text());
    return tree_side(TRY(objects::commit_tree(repository, *merge_base)));
}

Result<std::string, std::string> get_bytes_from_resolved_target(
    const Repository& repository, const std::filesystem::path& workdir, std::string_view path,
    const ResolvedTarget& target) {
    switch (target.kind) {
        case ResolvedTarget::Kind::WorkingTree:
            return read_worktree_file(workdir, path);
        case ResolvedTarget::Kind::Index:
            return index_bytes(repository, path);
        case ResolvedTarget::Kind::Tree:
            break;
    }
    // A target of kind Tree must hold a tree; resolve_target and resolve_base_target set both
    // together.
    return tree_bytes(repository, target.tree.get(), path);
}

Result<std::string, std::string> get_content_from_resolved_target(
    const Repository& repository, const std::filesystem::path& workdir, std::string_view path,
    const ResolvedTarget& target) {
    return utf8_text(get_bytes_from_resolved_target(repository, workdir, path, target));
}

Result<std::string, std::string> get_file_content_from_tree(const Repository& repository,
                                                            const git_tree* tree,
                                                            std::string_view path) {
    return utf8_text(tree_bytes(repository, tree, path));
}

Result<std::string, std::string> read_worktree_file(const std::filesystem::path& workdir,
                                                    std::string_view path) {
    // This must come before any open: openat ignores its directory for an absolute path, and ".."
    // would climb out of it.
    if (auto refusal = path_refusal(path)) return err(std::move(*refusal));
    // Opened without O_NOFOLLOW, so `workdir` itself may be a symbolic link; only the components
    // below it may not.
    platform::Fd dir(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return err(platform::system_message(errno));
    std::size_t start = 0;
    // Each folder is opened relative to the one before, so replacing a parent folder during the
    // walk cannot redirect it. For "src/lib/a.txt" the loop opens "src" and then "lib", and leaves
    // "a.txt" as the name.
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        const std::string component(path.substr(start, slash - start));
        if (component.empty() || component == ".") continue;
        platform::Fd next(::openat(dir.get(), component.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return err(platform::system_message(errno));
        dir = std::move(next);
    }
    // Empty when the path ends in '/', in which case fstatat fails with "No such file or
    // directory".
    const std::string name(path.substr(start));
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return err(platform::system_message(errno));
    }
    // The link check looks at the entry itself, so a link to a directory gives its text too, not
    // EISDIR. Its st_size is only a hint for the buffer.
    if (S_ISLNK(info.st_mode)) {
        return link_text(dir.get(), name.c_str(), static_cast<std::size_t>(info.st_size));
    }
    if (S_ISDIR(info.st_mode)) return err(platform::system_message(EISDIR));
    // FIFOs, sockets and devices are turned away before an open, which could block or have effects
    // on a device.
    if (!S_ISREG(info.st_mode)) return err(platform::system_message(EINVAL));
    return regular_file(dir.get(), name.c_str());
}

bool looks_binary(std::string_view bytes) {
    constexpr std::size_t PROBE = 8192;
    // Bounds the search by the content's real length, so short input is never read past its end.
    const std::size_t size = bytes.size() < PROBE ? bytes.size() : PROBE;
    return std::memchr(bytes.data(), '\0', size) != nullptr;
}

}  // namespace tarvic::git::diff
