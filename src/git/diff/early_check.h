// The check of the working directory against the index, started before libgit2 has even been
// set up: the index file is read here once (the plain forms git writes by default, see
// index_file.h) and the tracked files are looked at on the report's workers while the library
// starts and reads the same index. Everything the report takes from the index besides libgit2's
// own reading (the check, the cache tree, the time that tells racy entries) comes from this one
// read, and only where libgit2 read the very same file (the same checksum).
#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "git/diff/index_file.h"
#include "git/diff/packed_blobs.h"
#include "git/diff/workdir_check.h"
#include "git/diff/workers.h"

struct git_index;

namespace tarvic::git::diff {

// The most threads one report runs beside the thread that asks for it.
inline constexpr std::size_t REPORT_WORKERS = 5;

// The files of `index` checked in the working directory `root` (as libgit2 names it, with a final
// slash), on `workers` where given. With `read_ahead`, the blobs of the files whose content
// differs are read ahead from the packs from the time they are known: counting their lines needs
// them, and reading them takes longer than the rest of the check. None where a part of the
// check failed.
std::optional<CheckResult> check_index(const IndexFile& index, const std::string& root,
                                       Workers* workers, ReadAhead* read_ahead = nullptr);

// A check of a code root's working directory, started early on the report's workers.
class EarlyCheck {
  public:
    // Starts reading and checking the index of the working directory `code_root`; none where the
    // code root has no `.git` directory of its own (a linked worktree's is a file), which leaves
    // the check to libgit2's index.
    static std::unique_ptr<EarlyCheck> start(const std::filesystem::path& code_root,
                                             Workers& workers);
    // Reads ahead no more, and waits for what is begun.
    ~EarlyCheck();
    EarlyCheck(const EarlyCheck&) = delete;
    EarlyCheck& operator=(const EarlyCheck&) = delete;

    Workers& workers() { return m_workers; }
    const std::shared_ptr<PackedBlobs>& packed() const { return m_packed; }
    // The index file as read here (waiting for the read); null where it was refused.
    std::shared_ptr<const IndexFile> index();
    // Whether the check looks at the working directory `workdir` (as libgit2 names it): not
    // where the repository keeps its working directory elsewhere (core.worktree).
    bool checks(const std::string& workdir) const;
    // The check (waiting for it, or making it here where no worker has begun it); none where the
    // index was refused or the check failed.
    CheckResult* result();
    // Reads ahead no more: the check is not used.
    void stop_reading_ahead() { m_read_ahead.stop(); }

  private:
    EarlyCheck(const std::filesystem::path& root, Workers& workers);

    // The code root as libgit2 names a working directory, with a final slash.
    const std::string m_work;
    Workers& m_workers;
    std::shared_ptr<PackedBlobs> m_packed;
    ReadAhead m_read_ahead;
    std::promise<std::shared_ptr<const IndexFile>> m_read;
    std::shared_future<std::shared_ptr<const IndexFile>> m_index;
    std::optional<CheckResult> m_result;
    std::shared_ptr<Job> m_job;
};

// The index file libgit2's `index` was read from, read once: the early check's where given, else
// read now; null where it is refused or is not the file libgit2 read (another checksum).
std::shared_ptr<const IndexFile> index_file_of(git_index* index, EarlyCheck* early);

}  // namespace tarvic::git::diff
