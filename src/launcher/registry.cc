// The registry: a fixed list of the four launchers.
#include "launcher/registry.h"

#include <utility>

#include "launcher/ghostty.h"
#include "launcher/iterm.h"
#include "launcher/terminal_app.h"
#include "launcher/wezterm.h"

namespace tarvic::launcher {

namespace {

// TERM_PROGRAM values and the launcher of each.
constexpr std::pair<std::string_view, std::string_view> TERM_PROGRAMS[] = {
    {"Apple_Terminal", "terminal-app"},
    {"iTerm.app", "iterm"},
    {"ghostty", "ghostty"},
    {"WezTerm", "wezterm"},
};

}  // namespace

// Builds new launchers on each call, in the order that available_launchers keeps. Ghostty, for
// one, holds a reference to `env`, so the environment must outlive the launchers returned.
std::vector<LauncherBox> all_launchers(const platform::Environment& env) {
    std::vector<LauncherBox> launchers;
    launchers.push_back(std::make_unique<TerminalApp>(env));
    launchers.push_back(std::make_unique<ITerm>(env));
    launchers.push_back(std::make_unique<Ghostty>(env));
    launchers.push_back(std::make_unique<WezTerm>(env));
    return launchers;
}

// Moves the wanted launcher out of a fresh list and lets the rest be destroyed with it; an unknown
// id gives nullptr, which callers have to test for.
LauncherBox launcher_by_id(std::string_view id, const platform::Environment& env) {
    for (LauncherBox& launcher : all_launchers(env)) {
        if (launcher->id() == id) return std::move(launcher);
    }
    return nullptr;
}

LauncherBox default_launcher(const platform::Environment& env) {
    // Availability is not checked here, unlike in launcher_for_current_terminal.
    return launcher_by_id("terminal-app", env);
}

std::vector<LauncherBox> available_launchers(const platform::Environment& env) {
    std::vector<LauncherBox> available;
    for (LauncherBox& launcher : all_launchers(env)) {
        if (launcher->is_available()) available.push_back(std::move(launcher));
    }
    return available;
}

LauncherBox launcher_for_current_terminal(const platform::Environment& env) {
    const auto program = env.get("TERM_PROGRAM");
    if (!program) return nullptr;
    for (const auto& [value, id] : TERM_PROGRAMS) {
        // The comparison is exact, including case: "WezTerm" is recognised, "wezterm" is not.
        if (*program != value) continue;
        LauncherBox launcher = launcher_by_id(id, env);
        // A recognised terminal whose launcher is not available gives nullptr, the same as an
        // unknown one, and no other launcher is tried in its place.
        return launcher != nullptr && launcher->is_available() ? std::move(launcher) : nullptr;
    }
    return nullptr;
}

}  // namespace tarvic::launcher
