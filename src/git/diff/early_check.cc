// The index file read once, and the check of its files started at once on the report's workers.
#include "git/diff/early_check.h"

#include <git2.h>

#include <system_error>

namespace tarvic::git::diff {

// Reads the index file and compares its tracked files with the working directory while the caller
// goes on with other work. EarlyCheck::start puts one job on the workers: it reads the index,
// hands it out through a promise before the check begins, then stores the check's result. index()
// needs only the read, result() the whole job. index_file_of ties that read to libgit2's index by
// checksum, and reads the file again where the two differ.
std::optional<CheckResult> check_index(const IndexFile& index, const std::string& root,
                                       Workers* workers, ReadAhead* read_ahead) {
    CheckSettings settings = index.input.settings;
    settings.root = root;
    const std::vector<TrackedFile>& files = index.input.files;
    // The blobs of the files whose content differs, read while the working directory is listed.
    const auto read_changed = [read_ahead, &files](const std::vector<CheckedFile>& changed) {
        std::vector<ObjectId> ids;
        for (const CheckedFile& file : changed) {
            if (file.same_content == false) ids.push_back(files[file.file].id);
        }
        read_ahead->start(std::move(ids));
    };
    return check_tracked_files(files, settings, workers,
                               read_ahead != nullptr ? HashedHook(read_changed) : nullptr);
}

// Joining an empty name adds the final slash: "/r/app" becomes "/r/app/".
EarlyCheck::EarlyCheck(const std::filesystem::path& root, Workers& workers)
    : m_work((root / "").string()),
      m_workers(workers),
      m_packed(std::make_shared<PackedBlobs>(root / ".git" / "objects")),
      m_read_ahead(m_packed, workers),
      m_index(m_read.get_future().share()) {}

std::unique_ptr<EarlyCheck> EarlyCheck::start(const std::filesystem::path& code_root,
                                              Workers& workers) {
    std::error_code error;
    const std::filesystem::path root =
        std::filesystem::absolute(code_root, error).lexically_normal();
    if (error || !std::filesystem::is_directory(root / ".git", error)) return nullptr;
    std::unique_ptr<EarlyCheck> early(new EarlyCheck(root, workers));
    EarlyCheck* self = early.get();
    // The job keeps a bare pointer to the object, which stays put when the unique_ptr moves; the
    // destructor sees the job out.
    self->m_job = workers.start([self, git_dir = root / ".git"] {
        std::shared_ptr<const IndexFile> index;
        try {
            index = read_index_file(git_dir / "index");
        } catch (...) {
            // Not read: the check is left to libgit2's index.
        }
        // Set also after a failed read, with null, or index() would wait for ever.
        self->m_read.set_value(index);
        if (index)
            self->m_result =
                check_index(*index, self->m_work, &self->m_workers, &self->m_read_ahead);
    });
    return early;
}

EarlyCheck::~EarlyCheck() {
    m_read_ahead.stop();
    m_job->drop_or_wait();
}

std::shared_ptr<const IndexFile> EarlyCheck::index() {
    // Read here where no worker has begun.
    m_job->run_here();
    return m_index.get();
}

bool EarlyCheck::checks(const std::string& workdir) const {
    if (workdir == m_work) return true;
    std::error_code error;
    // Other spellings of one directory, as through a link, still match; an error counts as no
    // match.
    return std::filesystem::equivalent(workdir, m_work, error);
}

CheckResult* EarlyCheck::result() {
    m_job->wait();
    // Read without a lock, since the job that writes it has been waited for; the pointer is good
    // only while this object lives.
    return m_result ? &*m_result : nullptr;
}

std::shared_ptr<const IndexFile> index_file_of(git_index* index, EarlyCheck* early) {
    const git_oid* checksum = git_index_checksum(index);
    const char* path = git_index_path(index);
    if (checksum == nullptr || path == nullptr) return nullptr;
    std::shared_ptr<const IndexFile> file;
    if (early != nullptr) {
        file = early->index();
        // Refused once, the file is not tried again.
        if (file == nullptr) return nullptr;
    }
    // Read again only where the file changed since the early read.
    if (file == nullptr || file->checksum != ObjectId::from(*checksum))
        file = read_index_file(path);
    if (file == nullptr || file->checksum != ObjectId::from(*checksum)) return nullptr;
    return file;
}

}  // namespace tarvic::git::diff
