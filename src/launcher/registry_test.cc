// The launcher registry: its fixed order, lookups by id and the choice from TERM_PROGRAM.
#include "launcher/registry.h"

#include <gtest/gtest.h>

#include "launcher/test_fakes.h"

namespace tarvic::launcher {
namespace {

using testing::FakePrograms;

// Checks the registry against environments whose PATH names only a temporary directory of fake
// programs, so a launcher counts as installed once its fake is added there. The helper turns a
// list of launchers into their ids, which lets one comparison check both membership and order. The
// first test covers the full list, lookups and availability; the second changes one environment
// variable between calls and looks at the launcher chosen.
std::vector<std::string> ids(const std::vector<LauncherBox>& launchers) {
    std::vector<std::string> out;
    for (const auto& launcher : launchers) out.emplace_back(launcher->id());
    return out;
}

TEST(RegistryTest, OrderNamesAndLookups) {
    FakePrograms fakes;
    const auto all = all_launchers(fakes.env());
    EXPECT_EQ(ids(all), (std::vector<std::string>{"terminal-app", "iterm", "ghostty", "wezterm"}));
    std::vector<std::string> names;
    for (const auto& launcher : all) names.emplace_back(launcher->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Terminal", "iTerm", "Ghostty", "WezTerm"}));

    EXPECT_EQ(launcher_by_id("iterm", fakes.env())->name(), "iTerm");
    // Ids are matched by exact case, and a lookup that fails gives a null box, not an error.
    EXPECT_EQ(launcher_by_id("iTerm", fakes.env()), nullptr);
    EXPECT_EQ(launcher_by_id("gnome-terminal", fakes.env()), nullptr);
    EXPECT_EQ(default_launcher(fakes.env())->id(), "terminal-app");

    EXPECT_TRUE(available_launchers(fakes.env()).empty());
    fakes.add("wezterm");
    // Terminal needs only an `osascript` on the path, so one that exits 1 still leaves it
    // available, while iTerm drops out of the list.
    fakes.add("osascript", "exit 1");
    EXPECT_EQ(ids(available_launchers(fakes.env())),
              (std::vector<std::string>{"terminal-app", "wezterm"}));
}

TEST(RegistryTest, CurrentTerminalFromTermProgram) {
    FakePrograms fakes;
    fakes.add("osascript");
    fakes.add("ghostty");
    struct Case {
        std::optional<std::string> term_program;
        std::optional<std::string> id;
    };
    // An empty id means that no launcher is expected. "Ghostty" fails although its fake is
    // installed, because the value is compared by exact case.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"Apple_Terminal", "terminal-app"},
        {"iTerm.app", "iterm"},       {"ghostty", "ghostty"},
        {"Ghostty", std::nullopt},    {"WezTerm", std::nullopt},  // not installed
        {"vscode", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.term_program) {
            fakes.env().set("TERM_PROGRAM", *c.term_program);
        } else {
            // The environment is shared by the whole loop, so the variable has to be removed here
            // or an earlier case's value would remain.
            fakes.env().unset("TERM_PROGRAM");
        }
        const auto launcher = launcher_for_current_terminal(fakes.env());
        EXPECT_EQ(launcher ? std::optional<std::string>(launcher->id()) : std::nullopt, c.id)
            << c.term_program.value_or("<unset>");
    }
}

}  // namespace
}  // namespace tarvic::launcher
