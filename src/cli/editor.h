// The body editor: the user's text editor opened on a temporary Markdown file seeded with a
// starting text, for commands that need a longer text than an argument holds.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"
#include "commands/prompts.h"

namespace tarvic::platform {
class Environment;
}

namespace tarvic::cli::prompt {

// Why no editor was started: content can only be given in the editor, and there is no terminal.
inline constexpr const char* NO_TERMINAL = "Content is required in non-interactive mode.";

// Whether standard input is a terminal: without one, commands run as with --non-interactive and
// open no editor.
bool has_terminal();

// Writes `seed` to a new "tarvic-edit-XXXXXX.md" (mode 0600) in the temporary directory ($TMPDIR,
// else /tmp), runs $EDITOR ("vi" when unset or not UTF-8) with the file's path as its only
// argument (never through a shell: the value is one program name or path) on the caller's
// terminal, and gives back the file's text exactly as saved. The file is removed when the edit
// fails; after a successful one it stays until the text is stored or kept (EditedText::discard).
//
// Failures: the file cannot be made, written or read back as UTF-8: CliError::Io; the editor
// cannot be started: CliError::Parse "Failed to launch editor '{}': {}"; the editor exits
// unsuccessfully or is killed: CliError::EditorFailed. Without the environment, standard input
// must be a terminal, else no editor is started: CliError::Parse with NO_TERMINAL.
Result<commands::EditedText, commands::CliError> edit_body_in_editor(std::string_view seed);
Result<commands::EditedText, commands::CliError> edit_body_in_editor(
    std::string_view seed, const platform::Environment& env);

// The editor handed to the handlers: edit_body_in_editor in this process's environment.
inline commands::Editor terminal_editor() {
    return [](std::string_view seed) { return edit_body_in_editor(seed); };
}

}  // namespace tarvic::cli::prompt
