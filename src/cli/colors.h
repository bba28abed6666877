// The colour decision of the command line: whether styled results carry escape sequences, taken
// from the environment and from whether standard output is a terminal.
#pragma once

namespace tarvic::platform {
class Environment;
}

namespace tarvic::cli::colors {

// Escape sequences are written when CLICOLOR_FORCE is set to anything but "0"; otherwise none when
// NO_COLOR is set (to any value); otherwise only when standard output is a terminal and CLICOLOR
// is not "0".
bool decide(const platform::Environment& env, bool stdout_is_terminal);

// Takes the decision for this process and hands it to the styling of results.
void apply_to_process();

}  // namespace tarvic::cli::colors
