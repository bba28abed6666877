// Starting the daemon from a client: finding this program's executable and running it as
// `daemon run` in a detached process of its own session, with null standard streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "daemon/sys.h"

namespace tarvic::daemon::spawn {

// How long a client waits for a daemon it started to accept a connection.
inline constexpr int START_TIMEOUT_SECS = 5;

struct SpawnError {
    enum class Kind : std::uint8_t { Io, StartTimeout, BinaryNotFound };

    Kind kind = Kind::Io;
    sys::IoError io;  // Io only

    // "I/O error: {}", "daemon failed to start within 5s", "could not locate tarvic binary".
    std::string message() const;
};

// The first regular file named `name` with execute permission in an absolute directory of
// $PATH (empty and relative entries are skipped), following symbolic links.
std::optional<std::filesystem::path> which_binary(std::string_view name);

// The running executable when it is this program ("tarvic" or "tarvic-cli"), else "tarvic-cli"
// beside it, else "tarvic-cli" and then "tarvic" on $PATH; BinaryNotFound otherwise.
Result<std::filesystem::path, SpawnError> find_tarvic_binary();

// Starts `executable daemon run` detached: a new session without a controlling terminal, the
// null device as standard input, output and error, no signal blocked, not a child of this
// process. Returns once the program has been loaded (or failed to load).
Result<void, SpawnError> spawn_daemon(const std::filesystem::path& executable);

}  // namespace tarvic::daemon::spawn
