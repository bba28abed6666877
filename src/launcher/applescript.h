// Running AppleScript texts with the `osascript` program, and making values safe to put inside
// a script's string literals.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher/launcher.h"
#include "platform/environment.h"

namespace tarvic::launcher::applescript {

// Each backslash doubled, then each double quote preceded by a backslash.
std::string escape(std::string_view value);

// `script` with each "{}" replaced, in order, by the next of `values` escaped.
std::string fill(std::string_view script, std::initializer_list<std::string_view> values);

// As fill, with the values as they are (for texts that are not scripts).
std::string substitute(std::string_view text, std::initializer_list<std::string_view> values);

// Runs `osascript -e <script>` and waits for it: NotAvailable("osascript") when the program is
// not on the search path, Spawn when it cannot be run, AppError with its trimmed standard error
// when it fails. Standard output is dropped.
LauncherResult<void> run(std::string_view script, const platform::Environment& env);

// As run; true exactly when the trimmed standard output is "true".
LauncherResult<bool> run_for_bool(std::string_view script, const platform::Environment& env);

// Whether `osascript -e <script>` can be run and exits with status 0.
bool succeeds(std::string_view script, const platform::Environment& env);

}  // namespace tarvic::launcher::applescript
