// Finding the terminal device on which a `sessions attach <id>` process of a session runs, so a
// launcher can find the application tab that shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tarvic::launcher {

// The device path ("/dev/pts/4") of the attach process of `session_id`, from the `ps` program
// found on the search path: the lowest process id among the processes other than this one whose
// command holds "sessions attach <id>" followed by white space or the end of the line and that
// have a terminal. Several: a diagnostic line names the others. None when `ps` cannot be run,
// fails, or lists no such process.
std::optional<std::string> find_attach_tty(
    std::string_view session_id,
    const platform::Environment& env = platform::process_environment());

// The choice among `ps -A -o pid,tty,args` output, for the process id `own_pid`.
std::optional<std::string> pick_attach_tty(std::string_view ps_output, std::string_view session_id,
                                           unsigned own_pid);

}  // namespace tarvic::launcher
