// The entry of a linked worktree written directly in git's layout ("gitdir", "commondir", "HEAD"
// and the folder's ".git" file), since libgit2's own add writes no lock reason and checks out on
// a handle of its own, whose loose reader is not the strict one; the checkout here runs on a
// handle opened with the strict reader.
#include "git/workflow/worktree_add.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/unicode.h"
#include "git/artifact_id.h"
#include "git/diff/index_form.h"
#include "git/objects/loose_backend.h"
#include "git/recovery/add_record.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/checkout_mark.h"
#include "git/recovery/held_index.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/worktree.h"
#include "platform/error.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::git::worktree {
namespace {

namespace stdfs = std::filesystem;

// The reason git's own add writes into "locked" while it works; a lock with another reason is
// the user's and is left to git's rules.
constexpr std::string_view INITIALIZING = "initializing";
constexpr std::string_view LOCKED = "locked";

stdfs::path entry_of(const Repository& repository, std::string_view name) {
    return stdfs::path(git_repository_commondir(repository.get())) / "worktrees" /
           std::string(name);
}

GitRemoteError add_failed(std::string text) {
    return GitRemoteError::unknown("Failed to create worktree: " + text);
}

GitRemoteError git_failed(const GitError& error) { return add_failed(error.text()); }

// A git lock in the way is named in a sentence of its own.
GitRemoteError lock_failed(const GitError& error) {
    if (lock_files::is_held_text(error.message)) return GitRemoteError::unknown(error.message);
    return git_failed(error);
}

GitRemoteError os_failed(std::string_view what, const stdfs::path& path,
                         const std::error_code& error) {
    return add_failed(std::string(what) + " '" + path.string() + "': " + error.message());
}

// How an entry stands while a worktree is being added.
enum class EntryState {
    // No entry, or one no add left behind: git's own view of it holds.
    Settled,
    // An add of it is under way in a process that still runs.
    BeingAdded,
    // An add of it was cut off: its maker is gone.
    Unfinished,
};

// Whether "locked" holding `reason` marks an add: git's reason, or none yet in an entry that has
// no other file, as an add cut off before it wrote its reason leaves it (a lock its user took
// without a reason belongs to a worktree whose files are all there).
bool marks_an_add(const stdfs::path& entry, std::string_view reason) {
    if (reason == INITIALIZING) return true;
    std::error_code error;
    return reason.empty() && !stdfs::exists(entry / "gitdir", error) && !error;
}

struct Probe {
    EntryState state = EntryState::Settled;
    // Unfinished: "locked", held with the lock asked for.
    platform::Fd lock;
    // Unfinished: whether "locked" already gives the add's reason.
    bool initializing = false;
};

// The entry's state; an unfinished entry's lock is taken as `how` asks (shared for a look,
// exclusive for the process that takes the entry over), which fails while its maker holds it.
Probe probe(const stdfs::path& entry, int how) {
    auto fd = platform::open_fd(entry / LOCKED, O_RDONLY);
    if (!fd.ok()) return {};
    auto text = platform::read_all(fd->get());
    if (!text.ok()) return {};
    const std::string_view reason = unicode::trim(*text);
    if (!marks_an_add(entry, reason)) return {};
    if (::flock(fd->get(), how | LOCK_NB) != 0) return {EntryState::BeingAdded, {}, false};
    // The maker removes "locked" before it lets go: a file no longer linked was finished.
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || info.st_nlink == 0) return {};
    return {EntryState::Unfinished, std::move(fd).value(), reason == INITIALIZING};
}

Result<void, GitRemoteError> write_text(const stdfs::path& path, std::string_view text) {
    auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd.ok()) return err(os_failed("failed to open", path, fd.error()));
    auto written = platform::write_all(fd->get(), text);
    if (written.ok()) written = fd->close();
    if (!written.ok()) return err(os_failed("failed to write", path, written.error()));
    return Ok{};
}

bool is_empty_directory(const stdfs::path& folder) {
    std::error_code error;
    return stdfs::is_directory(folder, error) && stdfs::is_empty(folder, error) && !error;
}

// One add of a worktree, which knows what it made: a failure takes exactly that away again, the
// folder's files before the entry, so that an undo cut off leaves an unfinished entry rather than
// files no entry owns. An unfinished entry taken over stays as it is on failure: still
// unfinished, refused by the commands that would commit from it.
class Adding {
  public:
    Adding(const Repository& main, std::string_view name, std::string head_ref,
           const stdfs::path& folder)
        : m_main(main),
          m_name(name),
          m_head_ref(std::move(head_ref)),
          m_entry(entry_of(main, name)),
          m_folder(folder) {}
    Adding(const Adding&) = delete;
    Adding& operator=(const Adding&) = delete;
    ~Adding() {
        if (!m_done) undo();
    }

    // The files kept as they were in an unfinished worktree taken over.
    Result<std::vector<std::string>, GitRemoteError> run() {
        TRY(claim_entry());
        TRY(prepare_folder());
        TRY(hold_index());
        TRY(make_lock_durable());
        TRY(write_entry());
        TRY(check_out());
        // The record before the lock: an add cut off between the two is finished, and a record
        // with no lock beside it is nobody's.
        for (const stdfs::path& path : {add_record::path_in(m_entry), m_entry / LOCKED}) {
            if (::unlink(path.c_str()) != 0) {
                return err(os_failed("failed to remove", path, platform::last_error()));
            }
        }
        m_done = true;
        return std::move(m_kept);
    }

  private:
    // The entry, made here with its lock, or an unfinished one taken over.
    Result<void, GitRemoteError> claim_entry() {
        std::error_code error;
        stdfs::create_directories(m_entry.parent_path(), error);
        if (error) return err(os_failed("failed to make directory", m_entry.parent_path(), error));
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (::mkdir(m_entry.c_str(), 0777) == 0) return lock_new_entry();
            if (errno != EEXIST) {
                return err(os_failed("failed to make directory", m_entry, platform::last_error()));
            }
            Probe found = probe(m_entry, LOCK_EX);
            if (found.state == EntryState::BeingAdded) {
                return err(GitRemoteError::unknown(under_way_text(m_name)));
            }
            if (found.state == EntryState::Unfinished) {
                m_lock = std::move(found.lock);
                TRY(refuse_held_locks());
                // Written again only where the add was cut off before its reason: emptied for a
                // moment, the reason of an entry that has its files could be lost to a stopped
                // machine, and the entry taken for one its user locked.
                if (found.initializing) return Ok{};
                return write_text(m_entry / LOCKED, std::string(INITIALIZING) + "\n");
            }
            // An empty entry never had a file written, and one with neither "gitdir" nor "locked"
            // is a removal cut off: git would prune either.
            if (::rmdir(m_entry.c_str()) != 0 && !remove_left_entry()) break;
        }
        return err(
            add_failed("failed to make directory '" + m_entry.string() + "': directory exists"));
    }

    // Removes the entry when it holds neither "gitdir" nor "locked": no worktree and no add owns
    // it (an add writes "locked" first and removes it last, after its record), and the start
    // holding the artifact's lock is the only add of it. Whether it did.
    bool remove_left_entry() {
        struct stat info {};
        for (const char* owned : {"gitdir", "locked"}) {
            if (::lstat((m_entry / owned).c_str(), &info) == 0 || errno != ENOENT) return false;
        }
        std::error_code error;
        stdfs::remove_all(m_entry, error);
        return !error;
    }

    // The add's record, and the git lock files in the entry of an unfinished worktree: the
    // index's lock the record names as the add's, with the identity the file there still has, is
    // taken over and held until the index is written (its maker is gone: this start holds the
    // entry's lock); any other may be a running git's (the folder is a worktree to git), and
    // stops the add before it changes a file.
    Result<void, GitRemoteError> refuse_held_locks() {
        if (auto record = platform::read_file(add_record::path_in(m_entry)); record.ok()) {
            m_record = std::move(record).value();
        }
        m_index_held = TRY_MAP(add_record::take_over_index_lock(m_entry, m_record), git_failed);
        auto entry = repo::open(m_entry);
        if (!entry.ok()) return Ok{};
        if (auto held = lock_files::first_held(*entry, {}, m_index_held)) {
            return err(GitRemoteError::unknown(lock_files::held_text(*held, m_folder)));
        }
        // The checkout reads the index the worktree has, which someone's git may have written in a
        // form libgit2 cannot read: refused before the index's lock is taken.
        if (auto found = diff::unreadable_index_file(m_entry / "index")) {
            return err(GitRemoteError::unknown(
                diff::unreadable_index_text("start working", repo::shown_path(m_folder), *found)));
        }
        return Ok{};
    }

    // The lock of the entry just made. Until it is held another add may take the entry for an
    // empty one left behind and remove it, so only then is the entry this add's to take away.
    Result<void, GitRemoteError> lock_new_entry() {
        const stdfs::path path = m_entry / LOCKED;
        auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!fd.ok()) return err(os_failed("failed to open", path, fd.error()));
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
            return err(os_failed("failed to lock", path, platform::last_error()));
        }
        m_made_entry = true;
        m_lock = std::move(fd).value();
        auto written = platform::write_all(m_lock.get(), std::string(INITIALIZING) + "\n");
        if (!written.ok()) return err(os_failed("failed to write", path, written.error()));
        return Ok{};
    }

    // The add's record opened, and the index's lock taken (or the one taken over kept) before
    // the entry names the branch: from the moment a git command in the folder reads the branch,
    // it meets the lock rather than an index that is absent or partial, and cannot record the
    // files not yet written as deleted.
    Result<void, GitRemoteError> hold_index() {
        const stdfs::path record_path = add_record::path_in(m_entry);
        auto record = platform::open_fd(record_path, O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (!record.ok()) return err(os_failed("failed to open", record_path, record.error()));
        m_record_fd = std::move(record).value();
        if (m_index_held) return Ok{};
        TRY_MAP(add_record::lock_index(m_entry, m_record_fd.get(), m_folder), lock_failed);
        m_index_held = true;
        return Ok{};
    }

    // The lock, its reason, the index's lock and the entry synced before the entry names the
    // branch and the checkout writes the first file: after a stopped machine the worktree is
    // still found unfinished rather than taken for a whole one, and git still meets the lock.
    Result<void, GitRemoteError> make_lock_durable() {
        const stdfs::path lock = m_entry / LOCKED;
        if (::fsync(m_lock.get()) != 0) {
            return err(os_failed("failed to sync", lock, platform::last_error()));
        }
        for (const stdfs::path& made : {lock, m_entry}) {
            if (auto synced = platform::sync_folder_of(AT_FDCWD, made.string()); !synced.ok()) {
                return err(os_failed("failed to sync", made.parent_path(), synced.error()));
            }
        }
        return Ok{};
    }

    // A new worktree takes an absent or empty folder, as git does; an unfinished one its own.
    Result<void, GitRemoteError> prepare_folder() {
        if (::mkdir(m_folder.c_str(), 0777) == 0) {
            m_made_folder = true;
            return Ok{};
        }
        if (errno != EEXIST) {
            return err(os_failed("failed to make directory", m_folder, platform::last_error()));
        }
        if (!m_made_entry) return Ok{};
        if (!is_empty_directory(m_folder)) {
            return err(add_failed("worktree directory '" + m_folder.string() + "' already exists"));
        }
        m_found_empty_folder = true;
        return Ok{};
    }

    Result<void, GitRemoteError> write_entry() {
        std::error_code error;
        const stdfs::path entry = stdfs::canonical(m_entry, error);
        if (error) return err(os_failed("failed to resolve", m_entry, error));
        const stdfs::path folder = stdfs::canonical(m_folder, error);
        if (error) return err(os_failed("failed to resolve", m_folder, error));
        TRY(write_text(entry / "gitdir", (folder / ".git").string() + "\n"));
        TRY(write_text(entry / "commondir", "../..\n"));
        TRY(write_text(entry / "HEAD", "ref: " + m_head_ref + "\n"));
        return write_text(folder / ".git", "gitdir: " + entry.string() + "\n");
    }

    // Checks the branch's version out where files are missing, keeping every file that is there
    // (a file someone changed in an unfinished worktree) but the one a cut-off checkout was
    // writing, then writes the index of its tree. The index keeps what the checkout learned of
    // the files it wrote, so that the first status need not read them again; a file kept as it
    // was is compared by content. Each step is first put in the add's record.
    Result<void, GitRemoteError> check_out() {
        git_repository* raw = nullptr;
        const stdfs::path named = m_main.workdir().value_or(m_main.git_dir());
        int code = open_repository_handle(&raw, m_folder, GIT_REPOSITORY_OPEN_NO_SEARCH, named);
        if (code < 0) return err(git_failed(last_error(code)));
        const RepositoryPtr worktree(raw);
        git_object* commit_raw = nullptr;
        code = git_revparse_single(&commit_raw, worktree.get(), "HEAD^{commit}");
        if (code < 0) return err(git_failed(last_error(code)));
        const ObjectPtr commit(commit_raw);
        const ObjectId version = ObjectId::from(*git_object_id(commit.get()));
        // A folder someone replaced by a link or a file is theirs: kept, and nothing below it read.
        add_record::Blocked blocked;
        if (!m_made_entry) {
            blocked =
                TRY_MAP(add_record::find_blocked(worktree.get(), version, m_folder), git_failed);
            TRY_MAP(add_record::drop_partial_files(worktree.get(), version, m_record, m_folder),
                    git_failed);
        }
        TRY(check_out_files(worktree.get(), commit.get(), blocked, m_record_fd.get()));
        if (!m_made_entry) {
            m_kept =
                TRY_MAP(add_record::changed_files(worktree.get(), version, m_folder, blocked.paths),
                        git_failed);
        }
        TRY(write_index(worktree.get(), commit.get()));
        TRY_MAP(add_record::let_go_index(m_entry, m_record_fd.get()), git_failed);
        return Ok{};
    }

    // The checkout against no earlier version: whatever index a cut-off add or someone's git left,
    // a missing file is written and one that is there stays, whatever it holds. Nothing is written
    // below a blocked folder (libgit2 follows a link where it expects a folder).
    static Result<void, GitRemoteError> check_out_files(git_repository* worktree,
                                                        const git_object* commit,
                                                        const add_record::Blocked& blocked,
                                                        int record) {
        if (!blocked.paths.empty() && blocked.open.empty()) return Ok{};
        git_index* nothing_raw = nullptr;
        int code = git_index_new(&nothing_raw);
        if (code < 0) return err(git_failed(last_error(code)));
        const IndexPtr nothing(nothing_raw);
        git_checkout_options options;
        git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
        options.checkout_strategy =
            GIT_CHECKOUT_SAFE | GIT_CHECKOUT_ALLOW_CONFLICTS | GIT_CHECKOUT_DONT_WRITE_INDEX;
        options.baseline_index = nothing.get();
        std::vector<char*> open;
        if (!blocked.paths.empty()) {
            open.reserve(blocked.open.size());
            for (const std::string& path : blocked.open) {
                open.push_back(const_cast<char*>(path.c_str()));
            }
            options.paths = {open.data(), open.size()};
            options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        }
        checkout_journal::Recorder recorder(record, git_repository_workdir(worktree));
        recorder.install(options);
        code = git_checkout_tree(worktree, commit, &options);
        if (code < 0) return err(git_failed(last_error(code)));
        return Ok{};
    }

    // The index of the commit's tree, written through the lock the add holds.
    Result<void, GitRemoteError> write_index(git_repository* worktree, const git_object* commit) {
        git_tree* tree_raw = nullptr;
        int code = git_commit_tree(&tree_raw, reinterpret_cast<const git_commit*>(commit));
        if (code < 0) return err(git_failed(last_error(code)));
        const TreePtr tree(tree_raw);
        git_index* index_raw = nullptr;
        code = git_repository_index(&index_raw, worktree);
        if (code < 0) return err(git_failed(last_error(code)));
        const IndexPtr index(index_raw);
        code = held_index::write(index.get(), m_entry / "index", [&](git_index* written) {
            const int read = git_index_read_tree(written, tree.get());
            return read < 0 ? read : forget_kept_files(written);
        });
        if (code < 0) return err(git_failed(last_error(code)));
        return Ok{};
    }

    // Reading the tree kept what an earlier index knew of a file with the same version: a file kept
    // as someone wrote it may match that in size and time, and would pass for unchanged. Without
    // it, git and libgit2 compare the file's content. Answers libgit2's code.
    int forget_kept_files(git_index* index) const {
        for (const std::string& path : m_kept) {
            const git_index_entry* found = git_index_get_bypath(index, path.c_str(), 0);
            if (found == nullptr) continue;
            git_index_entry bare = *found;
            bare.ctime = {};
            bare.mtime = {};
            bare.dev = bare.ino = bare.uid = bare.gid = bare.file_size = 0;
            if (const int code = git_index_add(index, &bare); code < 0) return code;
        }
        return 0;
    }

    void undo() {
        if (!m_made_entry) return;
        std::error_code ignored;
        if (m_made_folder) {
            stdfs::remove_all(m_folder, ignored);
        } else if (m_found_empty_folder) {
            for (const auto& child : stdfs::directory_iterator(m_folder, ignored)) {
                stdfs::remove_all(child.path(), ignored);
            }
        }
        stdfs::remove_all(m_entry, ignored);
    }

    const Repository& m_main;
    std::string m_name;
    std::string m_head_ref;
    stdfs::path m_entry;
    stdfs::path m_folder;
    // "locked", held from the entry's first moment until it is removed.
    platform::Fd m_lock;
    // What the add's record held when an unfinished entry was taken over.
    std::string m_record;
    // The record, open for appending from before the index's lock is taken.
    platform::Fd m_record_fd;
    std::vector<std::string> m_kept;
    // The index's lock an add cut off left, taken over, or taken by this add; held until the
    // index is written.
    bool m_index_held = false;
    bool m_made_entry = false;
    bool m_made_folder = false;
    bool m_found_empty_folder = false;
    bool m_done = false;
};

}  // namespace

std::string under_way_text(std::string_view artifact_id) {
    return checkout_mark::under_way_text({"start-working", std::string(artifact_id)});
}

std::string never_finished_text(std::string_view artifact_id, std::string_view program) {
    const std::string id(artifact_id);
    return "The worktree of " + id + " was never finished; run `" + std::string(program) +
           " artifact start-working " + id + "` again. Nothing was changed.";
}

std::optional<std::string> unfinished_refusal(const stdfs::path& code_root,
                                              std::string_view artifact_id,
                                              std::string_view program) {
    auto repository = repo::open(code_root);
    if (!repository.ok()) return std::nullopt;
    return unfinished_refusal(*repository, artifact_id, program);
}

std::optional<std::string> unfinished_refusal(const Repository& main, std::string_view artifact_id,
                                              std::string_view program) {
    if (artifact_id_refusal(artifact_id)) return std::nullopt;
    if (probe(entry_of(main, artifact_id), LOCK_SH).state == EntryState::Settled) {
        return std::nullopt;
    }
    return never_finished_text(artifact_id, program);
}

Result<std::optional<platform::Fd>, GitRemoteError> take_unfinished(const Repository& repository,
                                                                    std::string_view name) {
    Probe found = probe(entry_of(repository, name), LOCK_EX);
    if (found.state == EntryState::BeingAdded) {
        return err(GitRemoteError::unknown(under_way_text(name)));
    }
    if (found.state == EntryState::Settled) return std::optional<platform::Fd>();
    return std::optional<platform::Fd>(std::move(found.lock));
}

Result<std::vector<std::string>, GitRemoteError> add_worktree(const Repository& repository,
                                                              std::string_view name,
                                                              std::string_view branch,
                                                              const stdfs::path& path) {
    if (auto refusal = artifact_id_refusal(name)) {
        return err(GitRemoteError::unknown(std::move(*refusal)));
    }
    const std::string branch_name(branch);
    git_reference* raw = nullptr;
    const int code =
        git_branch_lookup(&raw, repository.get(), branch_name.c_str(), GIT_BRANCH_LOCAL);
    if (code < 0) {
        return err(GitRemoteError::unknown("Failed to find branch '" + branch_name +
                                           "': " + last_error(code).text()));
    }
    const ReferencePtr reference(raw);
    Adding adding(repository, name, git_reference_name(reference.get()), path);
    return adding.run();
}

}  // namespace tarvic::git::worktree
