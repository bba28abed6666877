// Replacing a file whole: the new text goes to a new file beside it, is synced, and is renamed
// over it, so that a reader sees the old text or the new one and never a mix.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "platform/fd.h"

namespace tarvic::platform {

// A file just created beside the one it is to replace, removed again when it goes unless it was
// renamed into place or kept. Its writer holds an exclusive advisory lock (flock) on it from the
// moment it is made until this object goes or the writer ends, so that a clean-up that finds it
// can tell a file in the making (locked) from one whose writer is gone, and a file placed with
// place() tells whether its writer still runs.
class NewFile {
  public:
    // Creates `name` in the directory `dir` (AT_FDCWD: `name` is a path): exclusively, never
    // through a symbolic link, with mode 0666 before the process mask, and locks it. EEXIST when
    // any entry of that name exists.
    static Result<NewFile, std::error_code> create(int dir, std::string name);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    const std::string& name() const { return m_name; }

    // Writes all of `text`, gives the file `mode` when one is given and syncs it. The file stays
    // open, and locked, until this goes.
    Result<void, std::error_code> write(std::string_view text, std::optional<mode_t> mode);
    // Renames the file over `target` in the same directory; it stays there from then on.
    Result<void, std::error_code> rename_over(const std::string& target);
    // Renames the file to `target` in the same directory unless an entry of that name exists
    // (EEXIST); it stays there from then on, still open and locked.
    Result<void, std::error_code> place(const std::string& target);
    // place(), then syncs the directory, so that a file written with write() is found there after
    // the machine stopped. Where the directory cannot be synced the file is taken away again.
    Result<void, std::error_code> place_durably(const std::string& target);
    // The open file, for appending to it after it was written.
    int fd() const { return m_fd.get(); }
    // Leaves the file in place when this goes.
    void keep() { m_kept = true; }

  private:
    NewFile(int dir, std::string name, Fd fd);

    int m_dir;
    std::string m_name;
    Fd m_fd;
    bool m_kept = false;
};

// The file `name` in the open directory `dir` (AT_FDCWD: a path) when a NewFile made it and its
// writer is gone beyond doubt: nobody holds its lock (every writer holds it from moments after
// making the file until the file is renamed or removed), and it has been written to, or has stood
// empty for longer than a writer takes to lock a file it made. Answers the descriptor holding the
// lock then, so that the file is removed while still held; none otherwise. Its writer may run in
// another pid namespace (a container sharing the folder), so no pid tells anything.
Fd abandoned_new_file(int dir, const std::string& name);

// Renames an entry within the open directory (AT_FDCWD: paths); fails with EEXIST rather than
// replace an entry under the new name.
Result<void, std::error_code> rename_no_replace(int dir, const std::string& from,
                                                const std::string& to);

// Syncs the directory that holds `name` (in the open directory `dir`, or AT_FDCWD: a path), so
// that what was made or renamed there survives a stopped machine.
Result<void, std::error_code> sync_folder_of(int dir, const std::string& name);

// Replaces `target` (in the same directory as `file`) by `text`, through `file`: written, given
// `mode` when one is given (else it keeps the mode it was created with), synced and renamed over
// the target. On failure the target is untouched and `file` is gone.
Result<void, std::error_code> replace_file(NewFile file, const std::string& target,
                                           std::string_view text, std::optional<mode_t> mode);

}  // namespace tarvic::platform
