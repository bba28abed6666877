// Terminal's scripts: a new tab through `do script`, and its tabs found by their tty.
#include "launcher/terminal_app.h"

#include "launcher/applescript.h"
#include "launcher/attach_tty.h"
#include "platform/path_search.h"

namespace tarvic::launcher {

namespace {

constexpr std::string_view LAUNCH_SCRIPT = R"(tell application "Terminal"
    activate
    set newTab to do script "{}"
    delay 0.3
    try
        set custom title of newTab to "{}"
    end try
    try
        set custom title of selected tab of front window to "{}"
    end try
end tell)";

// The refocus and close scripts: every tab of every window searched for the tty, and the first
// one found acted on.
constexpr std::string_view SEARCH_HEAD = R"(tell application "Terminal"
    set foundFlag to false
    repeat with w in windows
        repeat with t in tabs of w
            try
                if (tty of t as text) is "{}" then
)";
constexpr std::string_view SEARCH_TAIL = R"(                    set foundFlag to true
                    exit repeat
                end if
            end try
        end repeat
        if foundFlag then exit repeat
    end repeat
    return foundFlag
end tell)";

constexpr std::string_view REFOCUS_ACTION = R"(                    set selected of t to true
                    set frontmost of w to true
                    activate
)";

constexpr std::string_view CLOSE_ACTION = "                    close t saving no\n";

std::string search_script(std::string_view action, std::string_view tty) {
    return applescript::fill(
        std::string(SEARCH_HEAD) + std::string(action) + std::string(SEARCH_TAIL), {tty});
}

constexpr std::string_view TITLE_SCRIPT = R"(tell application "Terminal"
    try
        set custom title of selected tab of front window to "{}"
    end try
end tell)";

constexpr std::string_view TAG = "[launcher:terminal-app] ";

}  // namespace

bool TerminalApp::is_available() const {
    return platform::find_on_path("osascript", m_env).has_value();
}

LauncherResult<void> TerminalApp::launch_with_command(std::string_view command_line,
                                                      std::string_view title) const {
    return applescript::run(applescript::fill(LAUNCH_SCRIPT, {command_line, title, title}), m_env);
}

LauncherResult<bool> TerminalApp::refocus(std::string_view session_id) const {
    const std::string session(session_id);
    const auto tty = find_attach_tty(session_id, m_env);
    if (!tty) {
        diagnose(std::string(TAG) + "refocus: no `tarvic sessions attach " + session +
                 "` process running \u2014 falling through to spawn\n");
        return false;
    }
    auto found = applescript::run_for_bool(search_script(REFOCUS_ACTION, *tty), m_env);
    if (!found.ok()) {
        diagnose(std::string(TAG) + "refocus errored tty=" + *tty +
                 " err=" + found.error().message() + "\n");
    } else if (*found) {
        diagnose(std::string(TAG) + "refocused tab tty=" + *tty + " session=" + session + "\n");
    } else {
        diagnose(std::string(TAG) + "refocus did not find Terminal tab with tty=" + *tty +
                 " (process exists but tab not in Terminal.app \u2014 maybe in tmux?)\n");
    }
    return found;
}

LauncherResult<bool> TerminalApp::close_tab_for_session(std::string_view session_id) const {
    const auto tty = find_attach_tty(session_id, m_env);
    if (!tty) return false;
    auto closed = applescript::run_for_bool(search_script(CLOSE_ACTION, *tty), m_env);
    if (!closed.ok()) {
        diagnose(std::string(TAG) + "close errored tty=" + *tty +
                 " err=" + closed.error().message() + "\n");
    } else if (*closed) {
        diagnose(std::string(TAG) + "closed tab tty=" + *tty +
                 " session=" + std::string(session_id) + "\n");
    } else {
        diagnose(std::string(TAG) + "close: no Terminal tab with tty=" + *tty + "\n");
    }
    return closed;
}

LauncherResult<void> TerminalApp::set_current_tab_title(std::string_view title) const {
    return applescript::run(applescript::fill(TITLE_SCRIPT, {title}), m_env);
}

}  // namespace tarvic::launcher
