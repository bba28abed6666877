// Tests of the per-user directories under different environments.
#include "platform/dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace tarvic::platform {
namespace {

using std::filesystem::path;

// Checks the directory lookups against fixed variable maps, real folders below a temporary
// directory and the password database. password_home looks the user's home up apart from the code
// under test, and gives the expected value where $HOME gives none. The runtime directory cases
// need real folders, because their owner, type and mode decide the result.
std::optional<path> password_home() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
    return path(entry->pw_dir);
}

TEST(DirsTest, HomeFromVariableElsePasswordDatabase) {
    EXPECT_EQ(home_dir(MapEnvironment({{"HOME", "/home/ada"}})), path("/home/ada"));
    EXPECT_EQ(home_dir(MapEnvironment()), password_home());
    // When the database has no home either, both sides are nullopt and the comparison still holds.
    EXPECT_EQ(home_dir(MapEnvironment({{"HOME", ""}})), password_home());
}

TEST(DirsTest, XdgDirectoriesOnlyWhenAbsolute) {
    struct Case {
        std::map<std::string, std::string> variables;
        path data;
        path state;
    };
    // Each XDG variable is judged by itself. With home /h, the value "rel/d" is dropped and the
    // data directory becomes /h/.local/share.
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
    // Holds because each get asks getenv anew; a copy of the variables kept from the first call
    // would still have the value.
    EXPECT_EQ(process_environment().get("TARVIC_DIRS_TEST_VARIABLE"), std::nullopt);
}

// $XDG_RUNTIME_DIR holds what others must neither read nor replace (a session's command, a kept
// text): it is used only when it is a directory of this user's that no one else may write to.
TEST(DirsTest, RuntimeDirOnlyWhenTheUsersOwnAndWritableByNoOneElse) {
    const testing::TempDir temp("runtime");
    const path fallback = "/tmp/tarvic-" + std::to_string(::geteuid());
    const auto folder = [&](const char* name, mode_t mode) {
        const path dir = temp / name;
        std::filesystem::create_directory(dir);
        // The mode is set apart from the creation because the umask trims that one: under umask
        // 022 a new folder gets at most 0755, and the cases writable by others would test nothing.
        EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
        return dir;
    };
    // Another user's folder: root gives one away; anyone else finds one in "/".
    path foreign = "/";
    if (::geteuid() == 0) {
        // For root, "/" is normally its own folder, so it could not stand for another user's. The
        // mode stays 0700, which leaves the owner as the only reason to refuse this one.
        foreign = folder("foreign", 0700);
        EXPECT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    // The link's target would be accepted by itself, so this case fails if the link is followed
    // instead of examined.
    std::filesystem::create_directory_symlink(folder("linked", 0700), temp / "link");
    temp.write("file", "");
    struct Case {
        const char* what;
        path value;
        path used;
    };
    // The group's and others' write bits decide, not their read bits: 0755 & 0022 is 0, so that
    // folder is used, while 0770 & 0022 is 0020, so that one is not.
    const Case cases[] = {
        {"own, private", folder("private", 0700), temp / "private"},
        {"own, readable by others", folder("readable", 0755), temp / "readable"},
        {"own, writable by others", folder("open", 0777), fallback},
        {"own, writable by its group", folder("group", 0770), fallback},
        {"own, sticky but writable by others", folder("sticky", 01777), fallback},
        {"another user's", foreign, fallback},
        {"a symbolic link to an own private folder", temp / "link", fallback},
        {"missing", temp / "missing", fallback},
        {"a file", temp / "file", fallback},
        {"relative", "run", fallback},
        {"empty", "", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MapEnvironment env({{"XDG_RUNTIME_DIR", c.value.string()}});
        EXPECT_EQ(private_runtime_dir_path(env), c.used);
        // The fallback is left out because private_runtime_dir would create it in the real /tmp,
        // and its result would depend on what is there already.
        if (c.used != fallback) {
            EXPECT_EQ(private_runtime_dir(env).value(), c.used);
        }
    }
    EXPECT_EQ(private_runtime_dir_path(MapEnvironment()), fallback);
}

}  // namespace
}  // namespace tarvic::platform
