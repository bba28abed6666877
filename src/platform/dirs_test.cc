// Tests of the per-user directories under different environments.
#include "platform/dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace tarvic::platform {
namespace {

using std::filesystem::path;

std::optional<path> password_home() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
    return path(entry->pw_dir);
}

TEST(DirsTest, HomeFromVariableElsePasswordDatabase) {
    EXPECT_EQ(home_dir(MapEnvironment({{"HOME", "/home/ada"}})), path("/home/ada"));
    EXPECT_EQ(home_dir(MapEnvironment()), password_home());
    EXPECT_EQ(home_dir(MapEnvironment({{"HOME", ""}})), password_home());
}

TEST(DirsTest, XdgDirectoriesOnlyWhenAbsolute) {
    struct Case {
        std::map<std::string, std::string> variables;
        path data;
        path state;
    };
    const std::vector<Case> cases = {
        {{{"HOME", "/h"}}, "/h/.local/share", "/h/.local/state"},
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, "/d", "/s"},
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/d"}, {"XDG_STATE_HOME", "rel"}},
         "/h/.local/share",
         "/h/.local/state"},
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}},
         "/h/.local/share",
         "/h/.local/state"},
        // An absolute XDG variable needs no home.
        {{{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, "/d", "/s"},
    };
    for (const Case& c : cases) {
        const MapEnvironment env(c.variables);
        EXPECT_EQ(data_dir(env), c.data);
        EXPECT_EQ(state_dir(env), c.state);
        EXPECT_EQ(app_data_dir(env), c.data / "com.tarvic.app");
        EXPECT_EQ(app_log_dir(env), c.state / "com.tarvic.app");
    }
}

TEST(DirsTest, ProcessEnvironmentReadsVariables) {
    ::setenv("TARVIC_DIRS_TEST_VARIABLE", "value", 1);
    EXPECT_EQ(process_environment().get("TARVIC_DIRS_TEST_VARIABLE"), "value");
    ::unsetenv("TARVIC_DIRS_TEST_VARIABLE");
    EXPECT_EQ(process_environment().get("TARVIC_DIRS_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace tarvic::platform
