// The choice of the terminal launcher for `sessions open-in-terminal`.
#include "cli/sessions/commands.h"

#include <gtest/gtest.h>

#include "launcher/test_fakes.h"

namespace tarvic::cli::sessions {
namespace {

using launcher::testing::FakePrograms;

std::string picked(const std::optional<std::string>& app, const platform::Environment& env) {
    auto launcher = pick_launcher(app, env);
    return launcher.ok() ? std::string((*launcher)->id()) : launcher.error().message();
}

TEST(PickLauncherTest, AppOptionThenTermProgramThenTerminal) {
    FakePrograms fakes;
    EXPECT_EQ(picked("gnome-terminal", fakes.env()),
              "Daemon error: Unknown terminal app 'gnome-terminal'. Available: (none detected)");
    // A known id is taken even when its application is missing; the launch reports that.
    EXPECT_EQ(picked("iterm", fakes.env()), "iterm");
    EXPECT_EQ(picked(std::nullopt, fakes.env()), "terminal-app");
    fakes.env().set("TERM_PROGRAM", "WezTerm");
    EXPECT_EQ(picked(std::nullopt, fakes.env()), "terminal-app");

    fakes.add("wezterm");
    fakes.add("ghostty");
    EXPECT_EQ(picked(std::nullopt, fakes.env()), "wezterm");
    EXPECT_EQ(picked("ghostty", fakes.env()), "ghostty");
    EXPECT_EQ(picked("WezTerm", fakes.env()),
              "Daemon error: Unknown terminal app 'WezTerm'. Available: ghostty, wezterm");
}

}  // namespace
}  // namespace tarvic::cli::sessions
