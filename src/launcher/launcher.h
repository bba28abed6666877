// NativeTerminalLauncher: one terminal application that can open a tab running a command, bring
// a session's tab to the front, close it and title the current tab; and LauncherError, what its
// operations fail with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::launcher {

class LauncherError {
  public:
    enum class Kind : std::uint8_t { NotAvailable, Spawn, AppError };

    // `program`: the launcher's program name ("wezterm", "osascript").
    static LauncherError not_available(std::string program) {
        return {Kind::NotAvailable, std::move(program)};
    }
    // `cause`: the system's text of the failure to start or wait for a program.
    static LauncherError spawn(std::string cause) { return {Kind::Spawn, std::move(cause)}; }
    static LauncherError app_error(std::string text) { return {Kind::AppError, std::move(text)}; }

    Kind kind() const { return m_kind; }
    // "Launcher '{}' is not available on this system", "Failed to spawn terminal: {}" or
    // "Terminal app reported error: {}".
    std::string message() const;

  private:
    LauncherError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

template <class T>
using LauncherResult = Result<T, LauncherError>;

class NativeTerminalLauncher {
  public:
    virtual ~NativeTerminalLauncher() = default;

    // The stable lower-case id ("wezterm") and the application's display name ("WezTerm").
    virtual std::string_view id() const = 0;
    virtual std::string_view name() const = 0;
    // Whether the application can be driven on this machine.
    virtual bool is_available() const = 0;
    // Opens a new tab or window running `command_line`, titled `title` where the application
    // allows it.
    virtual LauncherResult<void> launch_with_command(std::string_view command_line,
                                                     std::string_view title) const = 0;
    // Brings the tab that shows the session's attach process to the front; false when there is
    // none.
    virtual LauncherResult<bool> refocus(std::string_view session_id) const;
    virtual bool supports_refocus() const { return false; }
    // Closes the tab that shows the session's attach process; false when none was closed.
    virtual LauncherResult<bool> close_tab_for_session(std::string_view session_id) const;
    // Titles the tab this process runs in: by default the title escape sequence on standard
    // output.
    virtual LauncherResult<void> set_current_tab_title(std::string_view title) const;
};

// ESC "]2;" title BEL: the sequence that sets a terminal's window title.
std::string title_sequence(std::string_view title);

// Writes the title sequence to standard output; a failed write is ignored.
void write_title_sequence(std::string_view title);

// Writes a diagnostic line to standard error; a failed write is ignored.
void diagnose(std::string_view line);

}  // namespace tarvic::launcher
