// iTerm's scripts: a new window or tab typed into with `write text`, and its sessions found by
// their tty.
#include "launcher/iterm.h"

#include <sys/stat.h>

#include <filesystem>

#include "launcher/applescript.h"
#include "launcher/attach_tty.h"

namespace tarvic::launcher {

namespace {

constexpr std::string_view LAUNCH_SCRIPT = R"(tell application "iTerm"
    activate
    if (count of windows) is 0 then
        create window with default profile
    else
        tell current window to create tab with default profile
    end if
    tell current session of current window
        write text "{}"
        try
            set name to "{}"
        end try
    end tell
end tell)";

// The refocus and close scripts: every session of every tab of every window searched for the
// tty, and the first one found acted on.
constexpr std::string_view SEARCH_HEAD = R"(tell application "iTerm"
    set foundFlag to false
    repeat with w in windows
        repeat with t in tabs of w
            repeat with s in sessions of t
                try
                    if (tty of s as text) is "{}" then
)";
constexpr std::string_view SEARCH_TAIL = R"(                        set foundFlag to true
                        exit repeat
                    end if
                end try
            end repeat
            if foundFlag then exit repeat
        end repeat
        if foundFlag then exit repeat
    end repeat
    return foundFlag
end tell)";

constexpr std::string_view REFOCUS_ACTION = R"(                        select t
                        select w
                        activate
)";

constexpr std::string_view CLOSE_ACTION = "                        close s\n";

std::string search_script(std::string_view action, std::string_view tty) {
    return applescript::fill(
        std::string(SEARCH_HEAD) + std::string(action) + std::string(SEARCH_TAIL), {tty});
}

constexpr std::string_view TITLE_SCRIPT = R"(tell application "iTerm"
    try
        set name of current session of current window to "{}"
    end try
end tell)";

constexpr std::string_view PROBE_SCRIPT = R"(id of application "iTerm")";

bool path_exists(const std::filesystem::path& path) {
    struct ::stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool ITerm::is_available() const {
    if (path_exists("/Applications/iTerm.app") ||
        path_exists("/Applications/Utilities/iTerm.app")) {
        return true;
    }
    const auto home = m_env.get("HOME");
    if (home && path_exists(std::filesystem::path(*home) / "Applications/iTerm.app")) return true;
    return applescript::succeeds(PROBE_SCRIPT, m_env);
}

LauncherResult<void> ITerm::launch_with_command(std::string_view command_line,
                                                std::string_view title) const {
    return applescript::run(applescript::fill(LAUNCH_SCRIPT, {command_line, title}), m_env);
}

LauncherResult<bool> ITerm::refocus(std::string_view session_id) const {
    const auto tty = find_attach_tty(session_id, m_env);
    if (!tty) return false;
    return applescript::run_for_bool(search_script(REFOCUS_ACTION, *tty), m_env);
}

LauncherResult<bool> ITerm::close_tab_for_session(std::string_view session_id) const {
    const auto tty = find_attach_tty(session_id, m_env);
    if (!tty) return false;
    return applescript::run_for_bool(search_script(CLOSE_ACTION, *tty), m_env);
}

LauncherResult<void> ITerm::set_current_tab_title(std::string_view title) const {
    return applescript::run(applescript::fill(TITLE_SCRIPT, {title}), m_env);
}

}  // namespace tarvic::launcher
