// The lock of one record file of the file-system store: the advisory lock on the file, and the
// way back to the file it holds, through which the store changes that record and no other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "fs/project_dir.h"
#include "platform/fd.h"

namespace tarvic::fs {

// What kind of record a lock holds, so that a lock is never used for another kind's change.
enum class LockedKind { Artifact, Template, Action, Pipeline };

class FileRecordLock final : public RecordLock {
  public:
    // The lock of "{folder}/{file_name}" below the project directory, waiting at most
    // file_io::LOCK_WAIT for it. NotFound when the file is not there (a symbolic link or an entry
    // that is not a regular file is not a record either) and carries `not_found` then.
    static LockResult take(const ProjectDir& root, LockedKind kind, std::string_view folder,
                           std::string file_name, std::string not_found);

    // The lock handed to the store, when it is one of this store's for a record of `kind`.
    static const FileRecordLock* of(const RecordLock& lock, LockedKind kind);

    const std::string& path() const override { return m_path; }
    std::optional<std::string> text() const override;

    // The folder's descriptor and the file's name in it.
    int dir() const { return m_dir.get(); }
    const std::string& file_name() const { return m_file_name; }
    // "{Kind} '{name}' not found." as the store says it for this record.
    const std::string& not_found() const { return m_not_found; }

  private:
    FileRecordLock(LockedKind kind, platform::Fd dir, std::string file_name, std::string path,
                   std::string not_found, platform::Fd held)
        : m_kind(kind),
          m_dir(std::move(dir)),
          m_file_name(std::move(file_name)),
          m_path(std::move(path)),
          m_not_found(std::move(not_found)),
          m_held(std::move(held)) {}

    LockedKind m_kind;
    platform::Fd m_dir;
    std::string m_file_name;
    std::string m_path;
    std::string m_not_found;
    // The locked file; the lock goes when it closes.
    platform::Fd m_held;
};

}  // namespace tarvic::fs
