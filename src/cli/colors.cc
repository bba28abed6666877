// The colour decision from the environment and standard output.
#include "cli/colors.h"

#include <unistd.h>

#include "commands/style.h"
#include "platform/environment.h"
#include "platform/terminal.h"

namespace tarvic::cli::colors {

// Settles colour by a chain of early returns in which the first matching rule wins, then passes
// the result to the styling of results.
bool decide(const platform::Environment& env, bool stdout_is_terminal) {
    const auto force = env.get("CLICOLOR_FORCE");
    // A value of "0" falls through instead of turning colour off, so "0" alone on a terminal still
    // gives true.
    if (force && *force != "0") return true;
    if (env.get("NO_COLOR")) return false;
    const auto clicolor = env.get("CLICOLOR");
    return stdout_is_terminal && (!clicolor || *clicolor != "0");
}

void apply_to_process() {
    commands::style::set_enabled(
        decide(platform::process_environment(), platform::is_terminal(STDOUT_FILENO)));
}

}  // namespace tarvic::cli::colors
