// Tests of the daemon's log: the level filter's words, and the file's mode and line form.
#include "daemon/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "daemon/paths.h"
#include "daemon/test_support.h"

namespace tarvic::daemon::server {
namespace {

// Checks the words the level filter takes, then the sink as setup_logging installs it, by writing
// records and reading the log file back. The sink, the level and SPDLOG_LEVEL belong to the whole
// process, so what one test leaves behind would reach the next. For that reason the tests fix the
// variable before setup_logging runs and take the sink out afterwards, and the test that raises
// the level puts Info back.
TEST(LoggingTest, FilterWords) {
    struct Case {
        std::string text;
        std::optional<log::Level> want;
    };
    const Case cases[] = {
        {"trace", log::Level::Trace}, {"DEBUG", log::Level::Debug},  {" info ", log::Level::Info},
        {"warn", log::Level::Warn},   {"Warning", log::Level::Warn}, {"error", log::Level::Error},
        {"", std::nullopt},           {"verbose", std::nullopt},     {"debug,x=info", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_log_filter(c.text), c.want) << c.text;
}

TEST(LoggingTest, LinesGoToAPrivateFileThatIsAppendedTo) {
    test::TestHome home;
    ::unsetenv("SPDLOG_LEVEL");
    ASSERT_TRUE(paths::ensure_dirs().ok());
    // A line from before the setup shows up a sink that truncates: the first getline below would
    // no longer find it.
    std::ofstream(paths::log_path()) << "an earlier run\n";
    ::chmod(paths::log_path().c_str(), 0600);
    ASSERT_TRUE(setup_logging(false).ok());
    log::info("tarvic_daemon::server", "Daemon generation: {}", "g-1");
    log::debug("tarvic_daemon::server", "filtered out at the default level");
    log::warn("tarvic_daemon::client", "second");
    log::set_sink(nullptr);

    std::ifstream in(paths::log_path());
    std::string first, info, warn, rest;
    std::getline(in, first);
    std::getline(in, info);
    std::getline(in, warn);
    // The debug record is below the default level, so this fourth read must find nothing.
    std::getline(in, rest);
    EXPECT_EQ(first, "an earlier run");
    // "2024-06-01T10:00:00.123456Z  INFO target: message", in UTC.
    ASSERT_GT(info.size(), 28u);
    EXPECT_EQ(info[4], '-');
    EXPECT_EQ(info[10], 'T');
    // Date and time take 0 to 18, the point 19, six digits 20 to 25 and the Z 26, so the level's
    // padding starts at 27.
    EXPECT_EQ(info[26], 'Z');
    EXPECT_EQ(info.substr(27), "  INFO tarvic_daemon::server: Daemon generation: g-1");
    EXPECT_EQ(warn.substr(27), "  WARN tarvic_daemon::client: second");
    EXPECT_TRUE(rest.empty());

    struct stat st {};
    ASSERT_EQ(::stat(paths::log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoggingTest, ANewLogFileIsCreatedPrivate) {
    test::TestHome home;
    ::setenv("SPDLOG_LEVEL", "debug", 1);
    ASSERT_TRUE(paths::ensure_dirs().ok());
    // No log file exists yet, so the mode checked below is the one setup_logging creates it with,
    // not one set by a chmod as above.
    ASSERT_TRUE(setup_logging(false).ok());
    EXPECT_EQ(log::level(), log::Level::Debug);
    log::set_sink(nullptr);
    log::set_level(log::Level::Info);
    ::unsetenv("SPDLOG_LEVEL");
    struct stat st {};
    ASSERT_EQ(::stat(paths::log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarvic::daemon::server
