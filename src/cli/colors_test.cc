// The colour decision from the environment and standard output, and its hand-over to the styling
// of results.
#include "cli/colors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "commands/style.h"
#include "platform/environment.h"

namespace tarvic::cli::colors {
namespace {

TEST(Colors, DecideFromTheEnvironment) {
    using Env = platform::MapEnvironment;
    struct Case {
        Env env;
        bool terminal;
        bool want;
    };
    const std::vector<Case> cases = {
        {Env{}, true, true},
        {Env{}, false, false},
        {Env{{"NO_COLOR", ""}}, true, false},
        {Env{{"NO_COLOR", "0"}}, true, false},
        {Env{{"CLICOLOR", "0"}}, true, false},
        {Env{{"CLICOLOR", "1"}}, false, false},
        {Env{{"CLICOLOR_FORCE", "1"}}, false, true},
        {Env{{"CLICOLOR_FORCE", ""}, {"NO_COLOR", "1"}}, false, true},
        {Env{{"CLICOLOR_FORCE", "0"}}, false, false},
        {Env{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", "1"}}, true, false},
        {Env{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(decide(cases[i].env, cases[i].terminal), cases[i].want) << "case " << i;
    }
}

TEST(Colors, TheProcessDecisionReachesTheStyling) {
    // Both hold whether or not standard output is a terminal.
    ::setenv("CLICOLOR_FORCE", "1", 1);
    apply_to_process();
    EXPECT_TRUE(commands::style::enabled());
    ::unsetenv("CLICOLOR_FORCE");
    ::setenv("NO_COLOR", "1", 1);
    apply_to_process();
    EXPECT_FALSE(commands::style::enabled());
    ::unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace tarvic::cli::colors
