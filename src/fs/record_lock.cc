// Taking a record file's lock with a bounded wait, and reading the record under it.
#include "fs/record_lock.h"

#include <fcntl.h>

#include "core/record_file.h"
#include "fs/file_io.h"

namespace tarvic::fs {

// Opens the folder first and takes the lock through its descriptor, so the returned object keeps
// working on that folder even if the path later names another one. Both descriptors belong to that
// object.
LockResult FileRecordLock::take(const ProjectDir& root, LockedKind kind, std::string_view folder,
                                std::string file_name, std::string not_found) {
    std::string path = record_file::path_text(root.path() / folder / file_name);
    const auto failed = [&](LockError::Kind why, std::string message) {
        return err(LockError{why, std::move(message)});
    };
    const auto unreadable = [&](std::error_code error) {
        return "Cannot read " + path + ": " + error.message();
    };
    auto dir = root.open_directory(folder);
    if (!dir.ok()) {
        // A missing folder, a link in its place or a plain file there means there is no record
        // below it, so the caller gets `not_found`. Other errors, such as a denied permission, are
        // Failed with the system's message.
        if (dir.error() == std::errc::no_such_file_or_directory ||
            dir.error() == std::errc::too_many_symbolic_link_levels ||
            dir.error() == std::errc::not_a_directory) {
            return failed(LockError::Kind::NotFound, std::move(not_found));
        }
        return failed(LockError::Kind::Failed, unreadable(dir.error()));
    }
    auto held = file_io::lock_file(dir->get(), file_name);
    if (!held.ok()) {
        const std::error_code error = held.error();
        if (error == std::errc::timed_out) {
            return failed(LockError::Kind::Busy, file_io::lock_busy_message(path));
        }
        // A symbolic link or a special file under the name is no record.
        if (error == std::errc::no_such_file_or_directory ||
            error == std::errc::too_many_symbolic_link_levels ||
            error == std::errc::invalid_argument) {
            return failed(LockError::Kind::NotFound, std::move(not_found));
        }
        return failed(LockError::Kind::Failed, unreadable(error));
    }
    return std::unique_ptr<RecordLock>(
        new FileRecordLock(kind, std::move(dir).value(), std::move(file_name), std::move(path),
                           std::move(not_found), std::move(held).value()));
}

// Null covers both a lock of another class and one of this class for another kind, so callers need
// only one test.
const FileRecordLock* FileRecordLock::of(const RecordLock& lock, LockedKind kind) {
    const auto* held = dynamic_cast<const FileRecordLock*>(&lock);
    return held != nullptr && held->m_kind == kind ? held : nullptr;
}

// Opens the file anew by its name in the held folder instead of reading through m_held. O_NONBLOCK
// keeps a FIFO under that name from stalling the open, and O_NOFOLLOW makes a link fail; a failed
// open or read gives nullopt.
std::optional<std::string> FileRecordLock::text() const {
    platform::Fd fd(::openat(m_dir.get(), m_file_name.c_str(),
                             O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    auto file = record_file::read_open_file(fd.get());
    if (!file.ok()) return std::nullopt;
    return record_file::without_byte_order_mark(std::move(file->text));
}

}  // namespace tarvic::fs
