// Tests of the daemon's launch: the executable search and the detached start.
#include "daemon/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/test_support.h"

namespace tarvic::daemon::spawn {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, std::string_view text, fs::perms perms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

void make_program(const fs::path& path, std::string_view script = "#!/bin/sh\n") {
    make_file(path, script, fs::perms::owner_all);
}

class SpawnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) m_saved_path = path;
    }
    void TearDown() override { ::setenv("PATH", m_saved_path.c_str(), 1); }

    fs::path dir(std::string_view name) const { return m_home.root() / name; }

    test::TestHome m_home;
    std::string m_saved_path;
};

TEST_F(SpawnTest, WhichTakesTheFirstExecutableFileInAnAbsoluteDirectory) {
    make_program(dir("a/tool"));
    make_file(dir("b/tool"), "", fs::perms::owner_read);  // not executable
    fs::create_directories(dir("c/tool"));                // a directory
    make_program(dir("d/tool"));
    make_program(dir("e/tool"));
    struct Case {
        std::string path;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {dir("a").string() + ":" + dir("d").string(), dir("a/tool")},
        {dir("b").string() + ":" + dir("c").string() + ":" + dir("d").string(), dir("d/tool")},
        {"::relative:" + dir("e").string(), dir("e/tool")},
        {dir("b").string() + ":" + dir("c").string(), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(which_binary("tool"), c.want) << c.path;
    }
    ::unsetenv("PATH");
    EXPECT_EQ(which_binary("tool"), std::nullopt);
}

TEST_F(SpawnTest, FindPrefersTarvicCliOverTarvicOnThePath) {
    // The test program is neither tarvic nor beside a tarvic-cli, so the search goes to PATH.
    make_program(dir("early/tarvic"));
    make_program(dir("late/tarvic-cli"));
    ::setenv("PATH", (dir("early").string() + ":" + dir("late").string()).c_str(), 1);
    auto found = find_tarvic_binary();
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, dir("late/tarvic-cli"));

    ::setenv("PATH", dir("early").c_str(), 1);
    found = find_tarvic_binary();
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, dir("early/tarvic"));

    ::unsetenv("PATH");
    found = find_tarvic_binary();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind, SpawnError::Kind::BinaryNotFound);
    EXPECT_EQ(found.error().message(), "could not locate tarvic binary");
}

TEST_F(SpawnTest, StartsTheDaemonDetachedWithNullStreams) {
    const fs::path report = dir("report");
    make_program(
        dir("bin/tarvic"),
        "#!/bin/sh\n"
        "i=$(readlink /proc/$$/fd/0) o=$(readlink /proc/$$/fd/1) e=$(readlink /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$*\" $i $o $e $$ \"$(cut -d' ' -f4,6 /proc/$$/stat)\" > \"$0.out\"\n"
        "mv \"$0.out\" " +
            report.string() + "\n");
    ASSERT_TRUE(spawn_daemon(dir("bin/tarvic")).ok());
    for (int i = 0; i < 500 && !fs::exists(report); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(report);
    std::string args, in_target, out_target, err_target, pid, parent, session;
    std::getline(in, args);
    std::getline(in, in_target);
    std::getline(in, out_target);
    std::getline(in, err_target);
    std::getline(in, pid);
    in >> parent >> session;
    EXPECT_EQ(args, "daemon run");
    EXPECT_EQ(in_target, "/dev/null");
    EXPECT_EQ(out_target, "/dev/null");
    EXPECT_EQ(err_target, "/dev/null");
    EXPECT_EQ(session, pid) << "the daemon leads its own session";
    EXPECT_NE(parent, std::to_string(::getpid())) << "the daemon is not our child";
}

TEST_F(SpawnTest, ReportsAProgramThatCannotRun) {
    struct Case {
        fs::path program;
        std::string message;
    };
    make_file(dir("plain"), "", fs::perms::owner_read);
    for (const Case& c : {Case{dir("missing"), "I/O error: No such file or directory"},
                          Case{dir("plain"), "I/O error: Permission denied"}}) {
        auto started = spawn_daemon(c.program);
        ASSERT_FALSE(started.ok()) << c.program;
        EXPECT_EQ(started.error().message(), c.message);
    }
}

TEST(SpawnErrorTest, Texts) {
    EXPECT_EQ((SpawnError{SpawnError::Kind::StartTimeout, {}}.message()),
              "daemon failed to start within 5s");
    EXPECT_EQ((SpawnError{SpawnError::Kind::Io, sys::IoError::from_errno(EACCES)}.message()),
              "I/O error: Permission denied");
}

}  // namespace
}  // namespace tarvic::daemon::spawn
