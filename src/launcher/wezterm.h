// The launcher of WezTerm, through the `wezterm cli` commands: panes opened, found by their tty,
// focused, closed and titled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/environment.h"

namespace tarvic::launcher {

namespace wezterm {

// One entry of WezTerm's pane list.
struct Pane {
    std::uint32_t pane_id = 0;
    std::string title;
    std::string tty_name;
    friend bool operator==(const Pane&, const Pane&) = default;
};

// The panes of `wezterm cli list --format json` output; entries without a non-negative integer
// pane_id are skipped. Writes the diagnostic line and gives none when the text is not a JSON
// array.
std::vector<Pane> parse_panes(std::string_view json_text);

}  // namespace wezterm

class WezTerm final : public NativeTerminalLauncher {
  public:
    explicit WezTerm(const platform::Environment& env = platform::process_environment())
        : m_env(env) {}

    // `wezterm` on the search path, else the application's program in /Applications or
    // ~/Applications.
    std::optional<std::filesystem::path> resolve_binary() const;
    // The panes of the running WezTerm; empty on any failure.
    std::vector<wezterm::Pane> list_panes(const std::filesystem::path& program) const;

    std::string_view id() const override { return "wezterm"; }
    std::string_view name() const override { return "WezTerm"; }
    bool is_available() const override { return resolve_binary().has_value(); }
    // A tab of the running GUI (`cli spawn`), titled; without a GUI, a new one (`start`).
    LauncherResult<void> launch_with_command(std::string_view command_line,
                                             std::string_view title) const override;
    LauncherResult<bool> refocus(std::string_view session_id) const override;
    bool supports_refocus() const override { return true; }
    LauncherResult<bool> close_tab_for_session(std::string_view session_id) const override;
    // The tab of WEZTERM_PANE through `cli set-tab-title`; outside WezTerm, the title sequence.
    LauncherResult<void> set_current_tab_title(std::string_view title) const override;

  private:
    struct Found {
        std::filesystem::path program;
        std::optional<wezterm::Pane> pane;
        std::string tty;
    };
    // The program and the pane that shows the session's attach process; false when no attach
    // process runs.
    LauncherResult<std::optional<Found>> find_session_pane(std::string_view session_id) const;

    const platform::Environment& m_env;
};

// `text` as a double-quoted literal with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace tarvic::launcher
