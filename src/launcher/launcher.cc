// The launcher error's texts and the default bodies of the launcher interface.
#include "launcher/launcher.h"

#include <unistd.h>

#include "platform/io.h"

namespace tarvic::launcher {

// Turns launcher errors into text and supplies what a launcher does when it overrides nothing:
// refocusing and closing report success with false, meaning no tab was found, and titling writes
// an escape sequence to standard output through write_title_sequence.
std::string LauncherError::message() const {
    switch (m_kind) {
        case Kind::NotAvailable:
            return "Launcher '" + m_text + "' is not available on this system";
        case Kind::Spawn:
            return "Failed to spawn terminal: " + m_text;
        case Kind::AppError:
            return "Terminal app reported error: " + m_text;
    }
    // Reached only for a value outside the three kinds, for which the switch has no case.
    return m_text;
}

LauncherResult<bool> NativeTerminalLauncher::refocus(std::string_view) const { return false; }

LauncherResult<bool> NativeTerminalLauncher::close_tab_for_session(std::string_view) const {
    return false;
}

LauncherResult<void> NativeTerminalLauncher::set_current_tab_title(std::string_view title) const {
    write_title_sequence(title);
    return Ok{};
}

// The title is copied in as it is: "x" gives the bytes 1b 5d 32 3b 78 07.
std::string title_sequence(std::string_view title) {
    std::string sequence = "\x1b]2;";
    sequence += title;
    sequence += '\x07';
    return sequence;
}

void write_title_sequence(std::string_view title) {
    (void)platform::write_all(STDOUT_FILENO, title_sequence(title));
}

void diagnose(std::string_view line) { (void)platform::write_all(STDERR_FILENO, line); }

}  // namespace tarvic::launcher
