// Tests of the daemon's launch: the executable search and the detached start.
#include "daemon/spawn.h"

#include <fcntl.h>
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

// Runs the search and the launch against real files under the test home. SpawnTest supplies the
// directories and puts PATH back after each test, since the search reads it from the environment.
// StartTest adds start_reporting(), which launches a shell script in place of the daemon; the
// script records what /proc shows of it, and the tests check the parsed Report. Failed launches
// need no report, as spawn_daemon itself returns their errno.
void make_file(const fs::path& path, std::string_view text, fs::perms perms) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // still open for writing.
    std::ofstream(path) << text;
    // Set after writing, so that even a read-only file gets its text.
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
    // gtest runs this after a failed ASSERT too, so a test may change or unset PATH and return
    // early.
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
    // In the third case "::relative:" gives two empty entries and a relative one, all skipped
    // before e. In the last, an empty PATH is a single empty entry, so the search ends after one
    // turn.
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
    // Each name is searched through the whole PATH before the next, so tarvic-cli in the second
    // directory beats tarvic in the first.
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

// What a stand-in daemon wrote about itself: its arguments, the files of its standard streams,
// pid, parent and session, and the files its descriptors are open on.
struct Report {
    std::string args, in, out, err, pid, parent, session;
    std::string files;
};

class StartTest : public SpawnTest {
  protected:
    // Starts a stand-in daemon with spawn_daemon and reads its report (waiting up to 10 s).
    std::optional<Report> start_reporting() {
        const fs::path report = dir("report");
        // Fields 4 and 6 of /proc/PID/stat are the parent and the session. The script writes to
        // "$0.out" and moves it into place at the end, so that the report appears only when
        // complete.
        make_program(
            dir("bin/tarvic"),
            "#!/bin/sh\n"
            "i=$(readlink /proc/$$/fd/0) o=$(readlink /proc/$$/fd/1) e=$(readlink /proc/$$/fd/2)\n"
            "printf '%s\\n' \"$*\" $i $o $e $$ \"$(cut -d' ' -f4,6 /proc/$$/stat)\" > \"$0.out\"\n"
            "for f in /proc/$$/fd/*; do readlink \"$f\"; done >> \"$0.out\"\n"
            "mv \"$0.out\" " +
                report.string() + "\n");
        if (!spawn_daemon(dir("bin/tarvic")).ok()) return std::nullopt;
        for (int i = 0; i < 500 && !fs::exists(report); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(report);
        Report got;
        // Whole lines, since the arguments contain a space; parent and session share the sixth
        // line and are split by >>.
        std::getline(in, got.args);
        std::getline(in, got.in);
        std::getline(in, got.out);
        std::getline(in, got.err);
        std::getline(in, got.pid);
        in >> got.parent >> got.session;
        std::ostringstream rest;
        rest << in.rdbuf();
        got.files = rest.str();
        return got;
    }
};

TEST_F(StartTest, StartsTheDaemonDetachedWithNullStreams) {
    auto got = start_reporting();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, "daemon run");
    EXPECT_EQ(got->in, "/dev/null");
    EXPECT_EQ(got->out, "/dev/null");
    EXPECT_EQ(got->err, "/dev/null");
    EXPECT_EQ(got->session, got->pid) << "the daemon leads its own session";
    EXPECT_NE(got->parent, std::to_string(::getpid())) << "the daemon is not our child";
}

// Nothing the starting command holds goes with the daemon, close-on-exec or not (its caller's
// pipe, say).
TEST_F(StartTest, TheDaemonGetsNoDescriptorOfTheCommandThatStartsIt) {
    const fs::path held = dir("held");
    // No O_CLOEXEC here, nor on the copy below, so exec alone would let both through.
    const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
    // At 0 to 2 it would be replaced by the null device and prove nothing.
    ASSERT_GE(fd, 3);
    // A second one at 100 or above shows that the closing does not stop at low numbers.
    const int high = ::fcntl(fd, F_DUPFD, 100);
    auto got = start_reporting();
    ::close(fd);
    ::close(high);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->files.find(held.string()), std::string::npos) << got->files;
}

// A command running without standard input and output made its own descriptors there; the
// daemon still gets the null device on all three.
TEST_F(StartTest, TheDaemonGetsNullStreamsFromACommandWithoutThem) {
    // EXPECT_EXIT runs this in a child process, so the test program keeps its own streams. There
    // /dev/null opens as 0 and the pipe's read end as 1, both close-on-exec, so exec_daemon has to
    // rearrange them.
    EXPECT_EXIT(
        {
            ::close(0);
            ::close(1);
            auto got = start_reporting();
            ::_exit(got && got->in == "/dev/null" && got->out == "/dev/null" &&
                            got->err == "/dev/null"
                        ? 0
                        : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SpawnTest, ReportsAProgramThatCannotRun) {
    struct Case {
        fs::path program;
        std::string message;
    };
    make_file(dir("plain"), "", fs::perms::owner_read);
    for (const Case& c : {Case{dir("missing"), "I/O error: No such file or directory"},
                          Case{dir("plain"), "I/O error: Permission denied"}}) {
        // execv fails in the grandchild, and its errno comes back through the pipe.
        auto started = spawn_daemon(c.program);
        ASSERT_FALSE(started.ok()) << c.program;
        EXPECT_EQ(started.error().message(), c.message);
    }
}

TEST(SpawnErrorTest, Texts) {
    // The 5 comes from START_TIMEOUT_SECS.
    EXPECT_EQ((SpawnError{SpawnError::Kind::StartTimeout, {}}.message()),
              "daemon failed to start within 5s");
    EXPECT_EQ((SpawnError{SpawnError::Kind::Io, sys::IoError::from_errno(EACCES)}.message()),
              "I/O error: Permission denied");
}

}  // namespace
}  // namespace tarvic::daemon::spawn
