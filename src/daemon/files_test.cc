// Tests of the daemon's files: their places, the directories made for them, the pid file and the
// lifetime lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon/lock.h"
#include "daemon/paths.h"
#include "daemon/pid.h"
#include "daemon/test_support.h"

// POSIX leaves this declaration to the program. The spawned process gets the test's environment
// through it.
extern char** environ;

namespace tarvic::daemon {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// without a separate check.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line runs. Existing content is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so
    // the result compares directly with values such as 0700.
    return st.st_mode & 07777;
}

// A copy of sleep(1) running under the file name `name`; killed and reaped when dropped.
class NamedProcess {
  public:
    NamedProcess(const fs::path& dir, const std::string& name) {
        const fs::path program = dir / name;
        fs::create_directories(dir);
        // The program is copied because a running process takes its name from the executed file.
        // Overwriting lets a name be used again in the same directory.
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        std::string arg0 = program.string();
        // The sleep ends by itself after 60 seconds, which bounds how long a leftover process
        // lives if the destructor never runs.
        std::string arg1 = "60";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~NamedProcess() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid::Pid pid() const { return static_cast<pid::Pid>(m_pid); }

  private:
    pid_t m_pid = 0;
};

TEST(PathsTest, FilesSitInThePerUserDirectories) {
    test::TestHome home;
    // Socket, pid file and lock share the data directory, while the log sits under the state
    // directory.
    const fs::path data = home.root() / "XDG_DATA_HOME/com.tarvic.app";
    const fs::path logs = home.root() / "XDG_STATE_HOME/com.tarvic.app";
    EXPECT_EQ(paths::data_dir(), data);
    EXPECT_EQ(paths::socket_path(), data / "daemon.sock");
    EXPECT_EQ(paths::pid_path(), data / "daemon.pid");
    EXPECT_EQ(paths::lock_path(), data / "daemon.lock");
    EXPECT_EQ(paths::log_path(), logs / "daemon.log");
}

TEST(PathsTest, EnsureDirsMakesAPrivateDataDirectoryAndLeavesExistingOnes) {
    test::TestHome home;
    ::setenv("XDG_DATA_HOME", (home.root() / "new/data").c_str(), 1);
    ASSERT_TRUE(paths::ensure_dirs().ok());
    EXPECT_EQ(mode_of(paths::data_dir()), 0700u);
    // The missing parent is created with mode 0700 too, not only the last directory.
    EXPECT_EQ(mode_of(home.root() / "new/data"), 0700u);
    EXPECT_TRUE(fs::is_directory(paths::log_dir()));

    ::chmod(paths::data_dir().c_str(), 0750);
    ASSERT_TRUE(paths::ensure_dirs().ok());
    // An existing directory keeps its mode: 0750 is not tightened to 0700.
    EXPECT_EQ(mode_of(paths::data_dir()), 0750u);
}

TEST(PathsTest, EnsureDirsReportsTheFirstFailure) {
    test::TestHome home;
    // A regular file stands where a parent directory is needed, so the data directory cannot be
    // made.
    write_file(home.root() / "file", "");
    ::setenv("XDG_DATA_HOME", (home.root() / "file/data").c_str(), 1);
    auto made = paths::ensure_dirs();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().text, "File exists");
    // The data directory is made first, and its failure ends the work before the log directory is
    // tried.
    EXPECT_FALSE(fs::exists(paths::log_dir()));
}

TEST(PidTest, ReadsDecimalTextOnly) {
    test::TestHome home;
    const fs::path path = home.root() / "daemon.pid";
    struct Case {
        std::string text;
        std::optional<pid::Pid> want;
    };
    // Surrounding whitespace is dropped, including the Unicode spaces U+00A0 and U+2003, and a
    // plus sign is allowed. 4294967295 is the largest 32-bit unsigned value, so 4294967296
    // overflows and gives nullopt. The byte 0xff is not valid UTF-8.
    const Case cases[] = {
        {"4242", 4242},
        {"4242\n", 4242},
        {"  4242  ", 4242},
        {"+4242", 4242},
        {"\u00a04242\u2003", 4242},
        {"4294967295", 4294967295u},
        {"-4242", std::nullopt},
        {"4242x", std::nullopt},
        {"", std::nullopt},
        {"4294967296", std::nullopt},
        {"42 42", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(pid::read_pid_file(path), c.want) << c.text;
    }
    // A missing file gives the same nullopt as unreadable content.
    EXPECT_EQ(pid::read_pid_file(home.root() / "missing.pid"), std::nullopt);
}

TEST(PidTest, WritesTheOwnPidAtomically) {
    test::TestHome home;
    const fs::path path = home.root() / "daemon.pid";
    write_file(path, "1");
    // Left by a writer that was killed before its rename.
    write_file(home.root() / "daemon.pid.tmp", "12345678");
    // The leftover temporary file must neither block the write nor show through. Its eight digits
    // are more than a Linux pid has, so writing over it without truncating would leave extra
    // digits behind.
    ASSERT_TRUE(pid::write_pid_file(path).ok());
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    EXPECT_FALSE(fs::exists(home.root() / "daemon.pid.tmp"));
}

TEST(PidTest, CheckRunningKeepsOnlyLiveDaemons) {
    test::TestHome home;
    const fs::path path = home.root() / "daemon.pid";
    const fs::path bin = home.root() / "bin";
    struct Case {
        std::string name;
        bool daemon;
    };
    // The name tarvic2 shows that starting with "tarvic" is not enough, while tarvic-cli is
    // accepted.
    for (const Case& c : {Case{"tarvic", true}, Case{"tarvic-cli", true}, Case{"tarvic2", false},
                          Case{"vim", false}}) {
        // Lives for one round of the loop, so each check runs while the named process is alive.
        NamedProcess process(bin / c.name, c.name);
        write_file(path, std::to_string(process.pid()));
        const auto running = pid::check_running(path);
        if (c.daemon) {
            EXPECT_EQ(running, process.pid()) << c.name;
            EXPECT_TRUE(fs::exists(path)) << c.name;
        } else {
            // The pid belongs to a live process, but one of another name, as after a reused pid.
            // It does not count as the daemon and the stale file is removed.
            EXPECT_EQ(running, std::nullopt) << c.name;
            EXPECT_FALSE(fs::exists(path)) << c.name;
        }
    }
}

TEST(PidTest, CheckRunningRemovesAFileNamingAnEndedProcessAndKeepsAnUnreadableOne) {
    test::TestHome home;
    const fs::path path = home.root() / "daemon.pid";
    pid_t ended = ::fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test.
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The child has been reaped by now; as a zombie its pid would still exist.
    write_file(path, std::to_string(ended));
    EXPECT_EQ(pid::check_running(path), std::nullopt);
    EXPECT_FALSE(fs::exists(path));

    write_file(path, "not a pid");
    EXPECT_EQ(pid::check_running(path), std::nullopt);
    // Content that names no process is left in place, unlike a file with the pid of an ended one.
    EXPECT_EQ(read_file(path), "not a pid");
}

TEST(LockTest, OneHolderAtATime) {
    test::TestHome home;
    const fs::path path = home.root() / "daemon.lock";
    auto first = LifetimeLock::try_acquire(path);
    // An error and an empty optional differ: the first means that the attempt failed, the second
    // that somebody else holds the lock.
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(mode_of(path), 0600u);

    // The second attempt comes from the same process and is still refused, so the lock excludes by
    // holder and not by process, as POSIX record locks would.
    auto second = LifetimeLock::try_acquire(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());

    // Dropping the holder releases the lock, and the file it leaves does not hinder the third
    // attempt.
    first->reset();
    auto third = LifetimeLock::try_acquire(path);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value());
}

TEST(LockTest, RefusesALinkInItsPlace) {
    test::TestHome home;
    const fs::path path = home.root() / "daemon.lock";
    // The link points to a file that does not exist. Opening through it with creation would make
    // that file, so the last check shows that the link was not followed.
    fs::create_symlink(home.root() / "elsewhere", path);
    EXPECT_FALSE(LifetimeLock::try_acquire(path).ok());
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere"));
}

}  // namespace
}  // namespace tarvic::daemon
