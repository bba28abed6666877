// One AppleScript launcher: the scripts of its application filled in and run with `osascript`,
// tabs found by the tty of the session's attach process.
#include "launcher/applescript_launcher.h"

#include <sys/stat.h>

#include <filesystem>

#include "launcher/applescript.h"
#include "launcher/attach_tty.h"
#include "platform/path_search.h"

namespace tarvic::launcher {

namespace {

// stat follows links, so a link to a bundle counts; any failure, such as a denied folder, reads as
// absent.
bool path_exists(const std::filesystem::path& path) {
    struct ::stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// The file checks come first because the probe has to start a process; it runs only when no bundle
// is found in the three folders.
bool AppleScriptLauncher::is_available() const {
    if (m_app.bundle.empty()) return platform::find_on_path("osascript", m_env).has_value();
    const std::filesystem::path bundle(m_app.bundle);
    if (path_exists("/Applications" / bundle) || path_exists("/Applications/Utilities" / bundle)) {
        return true;
    }
    const auto home = m_env.get("HOME");
    if (home && path_exists(std::filesystem::path(*home) / "Applications" / bundle)) return true;
    return applescript::succeeds(m_app.probe_script, m_env);
}

LauncherResult<void> AppleScriptLauncher::launch_with_command(std::string_view command_line,
                                                              std::string_view title) const {
    // The title is given twice for scripts that set it in two places. A script with a single title
    // placeholder works as well, since fill ignores the surplus value.
    return applescript::run(applescript::fill(m_app.launch_script, {command_line, title, title}),
                            m_env);
}

LauncherResult<bool> AppleScriptLauncher::refocus(std::string_view session_id) const {
    return act_on_tab(session_id, Tab::Refocus);
}

LauncherResult<bool> AppleScriptLauncher::close_tab_for_session(std::string_view session_id) const {
    return act_on_tab(session_id, Tab::Close);
}

LauncherResult<void> AppleScriptLauncher::set_current_tab_title(std::string_view title) const {
    return applescript::run(applescript::fill(m_app.title_script, {title}), m_env);
}

LauncherResult<bool> AppleScriptLauncher::act_on_tab(std::string_view session_id, Tab tab) const {
    const AppleScriptDiagnostics* said = m_app.diagnostics;
    const auto tty = find_attach_tty(session_id, m_env);
    if (!tty) {
        // Only refocus has a line for this case; a close without an attach process returns false
        // silently.
        if (said != nullptr && tab == Tab::Refocus) say(said->no_attach_process, {session_id});
        return false;
    }
    const std::string_view action = tab == Tab::Refocus ? m_app.refocus_action : m_app.close_action;
    // The pieces are joined before filling, and the tty goes into the first "{}" of the joined
    // text, so the head's placeholder must stay ahead of any other.
    const std::string script = applescript::fill(
        std::string(m_app.search_head) + std::string(action) + std::string(m_app.search_tail),
        {*tty});
    auto found = applescript::run_for_bool(script, m_env);
    // Without diagnostics there are no lines to choose from, so this return must come before
    // `said` is dereferenced below.
    if (said == nullptr) return found;
    const TabOutcomeLines* lines = tab == Tab::Refocus ? &said->refocus : &said->close;
    // A failure is written out and still returned to the caller; `found` must be checked for an
    // error before its value is read.
    if (!found.ok()) {
        say(lines->failed, {*tty, found.error().message()});
    } else if (*found) {
        say(lines->done, {*tty, session_id});
    } else {
        say(lines->missing, {*tty});
    }
    return found;
}

void AppleScriptLauncher::say(std::string_view line,
                              std::initializer_list<std::string_view> values) const {
    // The line is plain text, so the values go in unescaped; fill would put backslashes before
    // quotes in an error message.
    diagnose("[launcher:" + std::string(m_app.id) + "] " + applescript::substitute(line, values));
}

}  // namespace tarvic::launcher
