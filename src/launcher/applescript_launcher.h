// The launchers of applications driven with AppleScript (Terminal, iTerm): one type, with each
// application's scripts, names and diagnostic lines as data.
#pragma once

#include <initializer_list>

#include "launcher/launcher.h"
#include "platform/environment.h"

namespace tarvic::launcher {

// Diagnostic lines of one operation on a session's tab; "{}" stands for the values named.
struct TabOutcomeLines {
    std::string_view done;     // tty, session id
    std::string_view missing;  // tty
    std::string_view failed;   // tty, the error's message
};

// Diagnostic lines on standard error, each after "[launcher:{id}] ".
struct AppleScriptDiagnostics {
    std::string_view no_attach_process;  // refocus only; the session id
    TabOutcomeLines refocus;
    TabOutcomeLines close;
};

struct AppleScriptApp {
    std::string_view id;
    std::string_view name;
    // Opens a tab running a command: "{}" is the command line, then the title (as often as the
    // script needs it).
    std::string_view launch_script;
    // The refocus and close scripts: the head ("{}" is the tty), the action on the tab or session
    // found, the tail.
    std::string_view search_head;
    std::string_view search_tail;
    std::string_view refocus_action;
    std::string_view close_action;
    // Titles the current tab: "{}" is the title.
    std::string_view title_script;
    // The application bundle looked for in /Applications, /Applications/Utilities and
    // ~/Applications, then the script asked of `osascript`; with no bundle named, the
    // application is available whenever `osascript` is on the search path.
    std::string_view bundle;
    std::string_view probe_script;
    // None: the launcher writes no diagnostic lines.
    const AppleScriptDiagnostics* diagnostics = nullptr;
};

class AppleScriptLauncher : public NativeTerminalLauncher {
  public:
    AppleScriptLauncher(const AppleScriptApp& app, const platform::Environment& env)
        : m_app(app), m_env(env) {}

    std::string_view id() const override { return m_app.id; }
    std::string_view name() const override { return m_app.name; }
    bool is_available() const override;
    LauncherResult<void> launch_with_command(std::string_view command_line,
                                             std::string_view title) const override;
    // The tab found by the tty of the session's attach process; false without such a process.
    LauncherResult<bool> refocus(std::string_view session_id) const override;
    bool supports_refocus() const override { return true; }
    LauncherResult<bool> close_tab_for_session(std::string_view session_id) const override;
    LauncherResult<void> set_current_tab_title(std::string_view title) const override;

  private:
    enum class Tab { Refocus, Close };
    LauncherResult<bool> act_on_tab(std::string_view session_id, Tab tab) const;
    void say(std::string_view line, std::initializer_list<std::string_view> values) const;

    const AppleScriptApp& m_app;
    const platform::Environment& m_env;
};

}  // namespace tarvic::launcher
