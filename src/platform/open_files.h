// The limit of open files of a long-lived server: raised to the hard limit when it starts, while
// the programs it starts get the soft limit it started with, as they expect (select() and other
// old interfaces break on descriptors past 1024).
#pragma once

#include <sys/resource.h>

#include <optional>
#include <system_error>

#include "base/result.h"

namespace tarvic::platform {

// Raises this process's soft limit of open files to its hard limit. The soft limit it had before
// the first raise is kept, and spawn() gives it to every child.
Result<void, std::error_code> raise_open_files_limit();

// The soft limit of open files a child starts with: the one this process started with, once it
// has raised its own; none while it keeps that limit (a child inherits it as it is).
std::optional<rlim_t> child_open_files_limit();

// Sets the soft limit of open files (no higher than the hard one) of the calling process; only
// system calls, so that a child may call it between fork and exec. False, with errno set, when
// it cannot.
bool apply_open_files_limit(rlim_t soft);

}  // namespace tarvic::platform
