// Starting real programs: the argument vector reaches them word for word, the working directory,
// environment, standard streams, session and limit of open files are as asked, and their ends are
// told apart.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/io.h"
#include "platform/open_files.h"
#include "tests/support/temp_dir.h"

namespace tarvic::platform {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
  protected:
    // Runs `script` with sh in the test's directory and gives back how it ended.
    ExitStatus run(const std::string& script, Command command = {}) {
        command.argv.insert(command.argv.begin(), {"sh", "-c", script});
        if (!command.cwd) command.cwd = m_dir;
        auto child = spawn(command);
        EXPECT_TRUE(child.ok()) << child.error().message();
        if (!child.ok()) return {};
        auto status = child->wait();
        EXPECT_TRUE(status.ok()) << status.error().message();
        return status.ok() ? *status : ExitStatus{};
    }

    std::string file(const std::string& name) { return read_file(m_dir / name).value_or("<none>"); }

    testing::TempDir m_temp{"process"};
    fs::path m_dir = m_temp.path();
};

TEST_F(ProcessTest, ArgumentsArriveWordForWordWithoutAShell) {
    Command command;
    command.argv = {"zero", "a b", "$HOME", "x;y", "'q'", "*", ""};
    EXPECT_TRUE(run(R"(printf '[%s]\n' "$0" "$@" > args)", command).success());
    EXPECT_EQ(file("args"), "[zero]\n[a b]\n[$HOME]\n[x;y]\n['q']\n[*]\n[]\n");
}

TEST_F(ProcessTest, ExitCodesAndSignalsAreToldApart) {
    EXPECT_EQ(run("exit 0"), (ExitStatus{ExitStatus::Kind::Exited, 0}));
    EXPECT_EQ(run("exit 3"), (ExitStatus{ExitStatus::Kind::Exited, 3}));
    EXPECT_EQ(run("kill -TERM $$"), (ExitStatus{ExitStatus::Kind::Signaled, SIGTERM}));
    EXPECT_FALSE(run("exit 3").success());
    EXPECT_FALSE(run("kill -KILL $$").success());
}

TEST_F(ProcessTest, WorkingDirectoryAndEnvironmentAdditions) {
    ::setenv("TARVIC_PROCESS_KEPT", "kept", 1);
    ::setenv("TARVIC_PROCESS_OVER", "old", 1);
    Command command;
    command.cwd = m_dir / "sub";
    fs::create_directories(*command.cwd);
    command.env = {{"TARVIC_PROCESS_OVER", "new value"}, {"TARVIC_PROCESS_NEW", "a=b"}};
    EXPECT_TRUE(run("printf '%s|%s|%s' \"$TARVIC_PROCESS_KEPT\" \"$TARVIC_PROCESS_OVER\" "
                    "\"$TARVIC_PROCESS_NEW\" > env; env | grep -c '^TARVIC_PROCESS_OVER=' >> env",
                    command)
                    .success());
    ::unsetenv("TARVIC_PROCESS_KEPT");
    ::unsetenv("TARVIC_PROCESS_OVER");
    EXPECT_EQ(file("sub/env"), "kept|new value|a=b1\n");
}

TEST_F(ProcessTest, AMissingWorkingDirectoryIsToldFromAMissingProgram) {
    Command command;
    command.argv = {"sh", "-c", "exit 0"};
    command.cwd = m_dir / "gone";
    const auto in_gone = spawn(command);
    ASSERT_FALSE(in_gone.ok());
    EXPECT_EQ(in_gone.error().category(), working_directory_category());
    EXPECT_EQ(in_gone.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(in_gone.error().message(), "No such file or directory");
    std::ofstream(m_dir / "file") << "x";
    command.cwd = m_dir / "file";
    EXPECT_EQ(spawn(command).error(), std::error_code(ENOTDIR, working_directory_category()));

    command.argv = {(m_dir / "missing").string()};
    command.cwd = m_dir;
    const auto no_program = spawn(command);
    ASSERT_FALSE(no_program.ok());
    EXPECT_NE(no_program.error().category(), working_directory_category());
    EXPECT_EQ(no_program.error(), std::errc::no_such_file_or_directory);
}

// Whatever this process holds past the standard streams, close-on-exec or not (a library's
// descriptor, one it inherited), no child gets it, nor what that child starts in turn.
TEST_F(ProcessTest, ChildrenKeepOnlyTheStandardDescriptors) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC, as a library might
    ASSERT_GE(leaked, 3);
    const int high = ::fcntl(leaked, F_DUPFD, 200);
    // Each shell lists its own descriptors through a child (a last command would replace it).
    Command command;
    command.argv = {"sh", "-c", "ls /proc/$$/fd; sh -c 'ls /proc/$$/fd; :'"};
    auto listed = run_output(command);
    ::close(leaked);
    ::close(high);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(listed->out, "0\n1\n2\n0\n1\n2\n");
}

// With descriptors 0 to `closed` - 1 closed, a collected run gets what the program wrote to
// each stream.
bool collects_without_streams(int closed) {
    for (int fd = 0; fd < closed; ++fd) ::close(fd);
    Command command;
    command.argv = {"sh", "-c", "echo out; echo err >&2"};
    auto output = run_output(command);
    return output.ok() && output->out == "out\n" && output->err == "err\n";
}

// A pipe made while this process runs without standard input and output can already be
// descriptor 1 of the child, where dup2 does nothing: it must stay open for the program.
TEST_F(ProcessTest, CollectedOutputArrivesWhenThisProcessHasNoStandardStreams) {
    for (int closed : {2, 3}) {
        EXPECT_EXIT(::_exit(collects_without_streams(closed) ? 0 : 3), ::testing::ExitedWithCode(0),
                    "")
            << "descriptors 0 to " << closed - 1 << " closed";
    }
}

TEST_F(ProcessTest, ProgramsAreFoundOnThePathTheCommandSets) {
    fs::create_directories(m_dir / "bin");
    std::ofstream(m_dir / "bin" / "tool") << "#!/bin/sh\necho found > \"$1\"\n";
    fs::permissions(m_dir / "bin" / "tool", fs::perms::owner_all);
    Command command;
    command.argv = {"tool", (m_dir / "out").string()};
    command.env = {{"PATH", "bin:" + (m_dir / "bin").string()}};
    command.cwd = m_dir;
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error().message();
    EXPECT_TRUE(child->wait()->success());
    EXPECT_EQ(file("out"), "found\n");

    // Only absolute entries are searched; a path is taken as it is.
    command.env = {{"PATH", "bin"}};
    EXPECT_EQ(spawn(command).error(), std::errc::no_such_file_or_directory);
    command.argv = {(m_dir / "bin" / "missing").string()};
    EXPECT_EQ(spawn(command).error(), std::errc::no_such_file_or_directory);
    command.argv = {(m_dir / "out").string()};
    EXPECT_EQ(spawn(command).error(), std::errc::permission_denied);
    command.argv = {};
    EXPECT_EQ(spawn(command).error(), std::errc::invalid_argument);
}

TEST_F(ProcessTest, DetachedChildrenHaveNullStreamsAndTheirOwnSession) {
    Command command;
    command.stdio = Stdio::Null;
    command.new_session = true;
    const std::string script =
        "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > streams; "
        "read line; echo $? >> streams; "
        // The session id is the sixth field of /proc/PID/stat (sh's name holds no space).
        "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > session";
    EXPECT_TRUE(run(script, command).success());
    EXPECT_EQ(file("streams"), "/dev/null\n/dev/null\n/dev/null\n1\n");
    std::istringstream session(file("session"));
    pid_t pid = 0, sid = 0;
    session >> pid >> sid;
    EXPECT_EQ(sid, pid);

    EXPECT_TRUE(run("echo $(cut -d' ' -f6 /proc/$$/stat) > session").success());
    EXPECT_EQ(file("session"), std::to_string(::getsid(0)) + "\n");
}

// This process ignoring SIGPIPE (as servers do) or blocking a signal must not carry over.
TEST_F(ProcessTest, ChildrenStartWithDefaultSignals) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    const ExitStatus piped = run("kill -PIPE $$; exit 0");
    const ExitStatus termed = run("kill -TERM $$; exit 0");
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(piped, (ExitStatus{ExitStatus::Kind::Signaled, SIGPIPE}));
    EXPECT_EQ(termed, (ExitStatus{ExitStatus::Kind::Signaled, SIGTERM}));
}

// A server raises its own limit of open files; the programs it starts, on a terminal or not,
// get the soft limit it started with, even after a later raise.
TEST_F(ProcessTest, ChildrenGetTheLimitOfOpenFilesThisProcessStartedWith) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 300) {
        GTEST_SKIP() << "the hard limit of open files (" << before.rlim_max
                     << ") leaves no room to raise a soft limit of 256";
    }
    auto set_soft = [&](rlim_t soft) {
        rlimit limit = before;
        limit.rlim_cur = soft;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    ASSERT_TRUE(set_soft(256));
    ASSERT_TRUE(raise_open_files_limit().ok());
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    EXPECT_EQ(raised.rlim_cur, before.rlim_max);
    const ExitStatus plain = run("echo $(ulimit -Sn) $(ulimit -Hn) > plain");
    ASSERT_TRUE(set_soft(300));
    ASSERT_TRUE(raise_open_files_limit().ok());
    Command detached;
    detached.stdio = Stdio::Null;
    detached.new_session = true;
    const ExitStatus again = run("ulimit -Sn > again", detached);
    Command collect;
    collect.argv = {"sh", "-c", "ulimit -Sn"};
    auto collected = run_output(collect);
    ASSERT_TRUE(set_soft(before.rlim_cur));
    EXPECT_TRUE(plain.success());
    EXPECT_TRUE(again.success());
    EXPECT_EQ(file("plain"), "256 " + std::to_string(before.rlim_max) + "\n");
    EXPECT_EQ(file("again"), "256\n");
    ASSERT_TRUE(collected.ok());
    EXPECT_EQ(collected->out, "256\n");
}

TEST_F(ProcessTest, TryWaitDoesNotBlock) {
    Command command;
    command.argv = {"sleep", "30"};
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error().message();
    auto running = child->try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_EQ(*running, std::nullopt);
    ::kill(child->pid(), SIGKILL);
    EXPECT_EQ(child->wait().value(), (ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
    EXPECT_EQ(child->try_wait().error(), std::errc::no_child_process);
}

TEST_F(ProcessTest, CollectedRunsKeepBothStreamsApartWhateverTheirSize) {
    // More than a pipe holds on each stream, written interleaved, so a reader that drained one
    // stream before the other would wait forever.
    Command command;
    command.argv = {"sh", "-c",
                    "i=0; while [ $i -lt 3000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); "
                    "done; read line; echo \"stdin:$line\"; exit 4"};
    auto output = run_output(command);
    ASSERT_TRUE(output.ok()) << output.error().message();
    EXPECT_EQ(output->status, (ExitStatus{ExitStatus::Kind::Exited, 4}));
    EXPECT_TRUE(output->out.starts_with("out0\nout1\n"));
    EXPECT_TRUE(output->out.ends_with("out2999\nstdin:\n"));
    EXPECT_TRUE(output->err.starts_with("err0\n"));
    EXPECT_TRUE(output->err.ends_with("err2999\n"));
    EXPECT_EQ(output->out.find("err"), std::string::npos);

    command.argv = {"tarvic-no-such-program"};
    EXPECT_EQ(run_output(command).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tarvic::platform
