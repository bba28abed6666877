// Worktree folders moved aside, recorded and deleted; the records live in the main repository's
// git directory, one per moved folder, named as it is and holding its parent folder.
#include "git/recovery/worktree_removal.h"

#include <fcntl.h>
#include <git2.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "git/repo.h"
#include "git/temporary_name.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::worktree_removal {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view RECORDS = "tarvic-removing";

stdfs::path records_folder(const Repository& main) {
    return stdfs::path(git_repository_commondir(main.get())) / std::string(RECORDS);
}

std::string moved_name() { return std::string(MOVED_PREFIX) + random_name(12); }

// Deletes the folder one record names, then the record, unless the removal that wrote it still
// runs (it holds the lock) or may still be writing it (the record is empty). An empty record whose
// maker is gone beyond doubt (platform::abandoned_new_file) names nothing, as a removal moves its
// folder only once the record is written, and goes.
void remove_recorded(const stdfs::path& record) {
    platform::Fd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    auto parent = platform::read_all(fd.get());
    if (!parent.ok()) return;
    if (parent->empty()) {
        fd.reset();
        if (const platform::Fd abandoned = platform::abandoned_new_file(AT_FDCWD, record)) {
            ::unlink(record.c_str());
        }
        return;
    }
    const stdfs::path folder = stdfs::path(*parent) / record.filename();
    // A record cut off while it was written names a parent that holds no such folder.
    if (!folder.is_absolute()) return;
    std::error_code error;
    stdfs::remove_all(folder, error);
    if (error) return;
    ::unlink(record.c_str());
}

}  // namespace

Result<MovedAside, std::error_code> MovedAside::move(const Repository& main,
                                                     const stdfs::path& entry) {
    const stdfs::path folder = records_folder(main);
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error) return err(error);
    const std::string name = moved_name();
    platform::NewFile record = TRY(platform::NewFile::create(AT_FDCWD, (folder / name).string()));
    const stdfs::path parent = stdfs::absolute(entry, error).parent_path();
    if (error) return err(error);
    TRY(record.write(parent.string(), std::nullopt));
    const stdfs::path moved = parent / name;
    if (::rename(entry.c_str(), moved.c_str()) != 0) return err(platform::last_error());
    return MovedAside(entry, moved, std::move(record));
}

Result<void, std::error_code> MovedAside::put_back() {
    if (::rename(m_moved.c_str(), m_entry.c_str()) != 0) {
        m_record.keep();
        return err(platform::last_error());
    }
    drop_record();
    return Ok{};
}

Result<void, std::error_code> MovedAside::remove() {
    std::error_code error;
    stdfs::remove_all(m_moved, error);
    if (error) {
        m_record.keep();
        return err(error);
    }
    drop_record();
    return Ok{};
}

void MovedAside::drop_record() {
    // The record's owner removes it as it goes, the lock last.
    const platform::NewFile gone = std::move(m_record);
}

void remove_leftovers(const Repository& main) {
    std::error_code error;
    stdfs::directory_iterator records(records_folder(main), error);
    if (error) return;
    for (const stdfs::directory_entry& record : records) {
        if (record.path().filename().string().starts_with(MOVED_PREFIX)) {
            remove_recorded(record.path());
        }
    }
}

}  // namespace tarvic::git::worktree_removal
