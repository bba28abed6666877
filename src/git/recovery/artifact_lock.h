// One command that changes an artifact's files or references at a time: the lock every such
// command (start-working, stop-working, commit, sync, discard, the ways out of a rebase) holds
// from before it reads what it will change until it ends, so that a commit cannot slip its own
// staging into a sync's, a sync cannot report or push a commit another command made, and a stop
// never removes what a start is making. Commands that only read (status, log, diff) take none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/errors.h"
#include "platform/new_file.h"

namespace tarvic::git {

class Repository;

// The commands that take the lock, as the holder writes itself into it and a refusal names it.
namespace artifact_command {
inline constexpr std::string_view START_WORKING = "start-working";
inline constexpr std::string_view STOP_WORKING = "stop-working";
inline constexpr std::string_view COMMIT = "commit";
inline constexpr std::string_view SYNC = "sync";
inline constexpr std::string_view DISCARD = "discard";
// The agents' ways out of a rebase, which no command of the command line does alike.
inline constexpr std::string_view REBASE_CONTINUE = "git_rebase_continue";
inline constexpr std::string_view REBASE_ABORT = "git_rebase_abort";
}  // namespace artifact_command

// The artifact's lock: "{common git directory}/tarvic-locks/{id}", held with flock by the process
// whose command it names. The file is written and locked before it is put in place, so that
// whoever finds it held reads its holder's command, and its holder removes it before letting go,
// so that no file stays behind per artifact; one found there and free was left by a holder cut
// off, and goes.
class ArtifactLock {
  public:
    // Takes the lock at once for `command`. Fails as Unknown with checkout_mark::under_way_text
    // naming the command the holder wrote while another process holds it, with the id's refusal
    // (artifact_id_refusal), or with "Failed to lock '{path}': {reason}".
    static Result<ArtifactLock, GitRemoteError> take(const Repository& repository,
                                                     std::string_view artifact_id,
                                                     std::string_view command);

    ArtifactLock(ArtifactLock&& other) noexcept;
    ArtifactLock& operator=(ArtifactLock&&) = delete;
    ~ArtifactLock();

  private:
    ArtifactLock(std::filesystem::path path, platform::NewFile file)
        : m_path(std::move(path)), m_file(std::move(file)) {}

    std::filesystem::path m_path;
    std::optional<platform::NewFile> m_file;
};

// Whether the text is a refusal of checkout_mark::under_way_text for the artifact, whatever
// command it names.
bool is_under_way_text(std::string_view text, std::string_view artifact_id);

}  // namespace tarvic::git
