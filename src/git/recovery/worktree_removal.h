// Removing a worktree's folder so that a command cut off at any moment leaves the whole folder or
// none of it where commands look: the folder is first renamed, in one step, to a name beside it
// that no command reads (one that is never an artifact id), recorded in the main repository's git
// directory, and deleted there; a later run deletes what a cut-off removal left.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"
#include "platform/new_file.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::worktree_removal {

// The moved folders' names start with this; a name holding ".." is never an artifact id.
inline constexpr std::string_view MOVED_PREFIX = "..tarvic-removing-";

// A folder moved out of the way; its record stays locked until it is gone.
class MovedAside {
  public:
    // Moves `entry` (a folder, or a symbolic link, moved as the link) to
    // "{parent}/..tarvic-removing-{random}", after recording that name in
    // "{common git directory}/tarvic-removing/". On failure nothing was moved.
    static Result<MovedAside, std::error_code> move(const Repository& main,
                                                    const std::filesystem::path& entry);

    MovedAside(MovedAside&&) = default;
    MovedAside& operator=(MovedAside&&) = delete;

    // Renames it back to where it was, and drops its record.
    Result<void, std::error_code> put_back();
    // Deletes it, then its record. A failure leaves the record for a later run.
    Result<void, std::error_code> remove();

  private:
    MovedAside(std::filesystem::path entry, std::filesystem::path moved, platform::NewFile record)
        : m_entry(std::move(entry)), m_moved(std::move(moved)), m_record(std::move(record)) {}

    void drop_record();

    std::filesystem::path m_entry;
    std::filesystem::path m_moved;
    platform::NewFile m_record;
};

// Deletes every folder a removal cut off left moved aside, with its record; a record whose
// removal still runs (it holds the record's lock) is left alone. Failures are dropped: the next
// run tries again.
void remove_leftovers(const Repository& main);

}  // namespace tarvic::git::worktree_removal
