// The escape sequences of styled text.
#include "commands/style.h"

#include <gtest/gtest.h>

namespace tarvic::commands::style {
namespace {

TEST(Style, WritesEscapeSequencesOnlyWhenEnabled) {
    set_enabled(true);
    EXPECT_EQ(bold("a"), "\x1b[1ma\x1b[0m");
    EXPECT_EQ(dimmed("a"), "\x1b[2ma\x1b[0m");
    EXPECT_EQ(bold_colored("a", Color::Cyan), "\x1b[1;36ma\x1b[0m");
    EXPECT_EQ(colored("a", Color::Red), "\x1b[31ma\x1b[0m");
    EXPECT_EQ(paint("a", {.bold = false, .dimmed = false, .color = Rgb{1, 2, 3}}),
              "\x1b[38;2;1;2;3ma\x1b[0m");
    EXPECT_EQ(paint("a", {}), "a");
    // A styled piece inside styled text gets the outer style back after its reset.
    EXPECT_EQ(dimmed("x " + bold("y") + " z"), "\x1b[2mx \x1b[1my\x1b[0m\x1b[2m z\x1b[0m");
    set_enabled(false);
    EXPECT_EQ(bold_colored("a", Color::Green), "a");
}

}  // namespace
}  // namespace tarvic::commands::style
